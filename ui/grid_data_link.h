// TGridDataLink: the data link through which a data-aware control follows its data
// source. Every notice of the framework becomes a call of the handlers the control
// gives; a handler left empty ignores its notice.
#pragma once

#include <functional>

#include "dataset/datasource.h"

namespace ui {

struct TGridLinkHandlers {
  // The dataset opened or closed.
  std::function<void()> active_changed;
  // The buffered records, their window or the fields changed.
  std::function<void()> data_set_changed;
  // A field of the active record changed, or the record as a whole (nullptr).
  std::function<void(db::TField*)> record_changed;
  // The dataset began or ended editing.
  std::function<void()> editing_changed;
  // The dataset wants the control's pending edit written into the record.
  std::function<void()> update_data;
};

class TGridDataLink : public db::TDataLink {
 public:
  explicit TGridDataLink(TGridLinkHandlers handlers) : handlers_(std::move(handlers)) {}

 protected:
  void ActiveChanged() override { Run(handlers_.active_changed); }
  void DataSetChanged() override { Run(handlers_.data_set_changed); }
  void EditingChanged() override { Run(handlers_.editing_changed); }
  void UpdateData() override { Run(handlers_.update_data); }
  void RecordChanged(db::TField* field) override {
    if (handlers_.record_changed) handlers_.record_changed(field);
  }

 private:
  static void Run(const std::function<void()>& handler) {
    if (handler) handler();
  }

  TGridLinkHandlers handlers_;
};

}  // namespace ui

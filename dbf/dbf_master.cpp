// The master link of a detail table (TDbfMasterLink): it follows the master's data
// source, compiles MasterFields against the master's table file, and tells the
// detail table when its key range must follow the master's current record or go.
// The range itself is set by the component (TDbfTable::ApplyMasterRange).

#include "dbf/dbf.h"

namespace dbf {

// ---------------------------------------------------------------------------------
// TDbfMasterLink

TDbfMasterLink::TDbfMasterLink(TDbfTable& detail) : FDetail(detail) {}

TDbfMasterLink::~TDbfMasterLink() = default;

TDbfTable* TDbfMasterLink::MasterTable() const {
  return dynamic_cast<TDbfTable*>(DataSet());
}

void TDbfMasterLink::SetMasterFields(std::string_view value) {
  if (value == FMasterFields) return;
  FMasterFields = value;
  ActiveChanged();
}

// The parser reads the master's fields: it is bound to the master's table file only
// while the master is open, and let go before that file closes.
void TDbfMasterLink::UpdateExpression() {
  FValidExpression = false;
  FParser.ClearExpressions();
  TDbfTable* master = MasterTable();
  if (!Active() || FMasterFields.empty() || master == nullptr || master->DbfFile() == nullptr) {
    FParser.SetDbfFile(nullptr);
    return;
  }
  FParser.SetDbfFile(master->DbfFile());
  FParser.ParseExpression(FMasterFields);
  FValidExpression = true;
}

// A link without an expression limits nothing: the detail's range goes, as when the
// master closes.
void TDbfMasterLink::ActiveChanged() {
  UpdateExpression();
  if (!FDetail.Active()) return;
  if (Active() && FValidExpression) {
    FDetail.MasterChanged();
  } else {
    FDetail.MasterDisabled();
  }
}

void TDbfMasterLink::LayoutChanged() {
  ActiveChanged();
}

void TDbfMasterLink::CheckBrowseMode() {
  if (FDetail.Active()) FDetail.CheckBrowseMode();
}

void TDbfMasterLink::MasterMoved() {
  const db::TDataSet* master = DataSet();
  if (master == nullptr || master->State() == db::dsSetKey || !FDetail.Active()) return;
  FDetail.MasterChanged();
}

void TDbfMasterLink::DataSetChanged() {
  MasterMoved();
}

void TDbfMasterLink::RecordChanged(db::TField* /*field*/) {
  MasterMoved();
}

}  // namespace dbf

// TDataSetModel: the records of a data link's buffer window as a Qt table model,
// one row per buffered record and one column per grid column (hidden ones
// included). It reads only the window, never the whole table: a table of 100 000
// records costs what the window costs. The texts are read once per notice (the
// fields' display texts) and kept, so painting never touches the dataset.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "app/grid_columns.h"
#include "dataset/datasource.h"

namespace ui {

class TDataSetModel : public QAbstractTableModel {
 public:
  // The model reads the link's window; it makes another record of it active for a
  // moment while reading it.
  explicit TDataSetModel(db::TDataLink& link, QObject* parent = nullptr);

  void SetColumns(const std::vector<app::TGridColumn>& columns);
  const std::vector<app::TGridColumn>& Columns() const { return columns_; }
  // The field a column shows; nullptr when the dataset is closed or has no such field.
  db::TField* ColumnField(int column) const;

  // Reads the texts of every record of the window again / of one of its rows.
  void Reload();
  void ReloadRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  struct TCell {
    QString text;
    Qt::Alignment alignment;
  };
  using TRow = std::vector<TCell>;

  // The active record's texts; the caller has made the row's record active.
  TRow ReadActiveRecord() const;
  TRow ReadRow(int row);

  db::TDataLink& link_;
  std::vector<app::TGridColumn> columns_;
  std::vector<TRow> rows_;
};

// The Qt alignment of a field's or a title's alignment, vertically centred.
Qt::Alignment QtAlignment(db::TAlignment alignment);

}  // namespace ui

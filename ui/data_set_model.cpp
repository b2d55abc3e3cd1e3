/*
 * Answers a view's queries from cached texts and alignments, which are filled from the link's
 * window. SetColumns and Reload fill the whole cache and ReloadRow replaces one row; all of them
 * read through ReadRow, which switches the link's active record when needed, and ReadActiveRecord,
 * which converts the fields' texts. The model doesn't listen to the link itself, so its user has
 * to call Reload or ReloadRow when records change.
 */
#include "ui/data_set_model.h"

#include "ui/ansi_text.h"

namespace ui {

Qt::Alignment QtAlignment(db::TAlignment alignment) {
  switch (alignment) {
    case db::taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case db::taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case db::taLeftJustify:
      break;
  }
  // Also reached by a value outside the three cases.
  return Qt::AlignLeft | Qt::AlignVCenter;
}

TDataSetModel::TDataSetModel(db::TDataLink& link, QObject* parent)
    : QAbstractTableModel(parent), link_(link) {}

void TDataSetModel::SetColumns(const std::vector<app::TGridColumn>& columns) {
  beginResetModel();
  columns_ = columns;
  // The old rows have cells for the old columns, so they go within the same reset; if Reload then
  // throws, the model is empty rather than mismatched.
  rows_.clear();
  endResetModel();
  Reload();
}

db::TField* TDataSetModel::ColumnField(int column) const {
  const db::TDataSet* dataset = link_.DataSet();
  if (!link_.Active() || !dataset || column < 0 || column >= static_cast<int>(columns_.size())) {
    return nullptr;
  }
  return dataset->FindField(columns_[static_cast<size_t>(column)].field_name);
}

TDataSetModel::TRow TDataSetModel::ReadActiveRecord() const {
  TRow row;
  row.reserve(columns_.size());
  for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
    const db::TField* field = ColumnField(column);
    if (field) {
      row.push_back({FromAnsi(field->DisplayText()), QtAlignment(field->Alignment())});
    } else {
      // An empty cell holds the place of a missing field, so later cells keep their column
      // numbers.
      row.push_back({QString(), QtAlignment(db::taLeftJustify)});
    }
  }
  return row;
}

// Reading another record of the window makes it the dataset's active record for a
// moment; the active record is given back whatever happens.
TDataSetModel::TRow TDataSetModel::ReadRow(int row) {
  const int active = link_.ActiveRecord();
  if (row == active) return ReadActiveRecord();
  link_.SetActiveRecord(row);
  try {
    TRow texts = ReadActiveRecord();
    link_.SetActiveRecord(active);
    return texts;
  } catch (...) {
    link_.SetActiveRecord(active);
    throw;
  }
}

void TDataSetModel::Reload() {
  const int count = link_.Active() ? link_.RecordCount() : 0;
  // Filled apart from rows_, so an exception while reading leaves the shown texts as they were.
  std::vector<TRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int row = 0; row < count; ++row)
    rows.push_back(ReadRow(row));
  // A changed row count, such as 10 to 12, needs a reset. With an equal count dataChanged is
  // enough, and views keep their selection and scroll position.
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  } else if (!rows.empty()) {
    rows_ = std::move(rows);
    emit dataChanged(index(0, 0), index(count - 1, columnCount() - 1));
  }
}

void TDataSetModel::ReloadRow(int row) {
  // A row beyond the cache or the window means the two no longer match, so everything is read
  // again.
  if (row < 0 || row >= static_cast<int>(rows_.size()) || row >= link_.RecordCount()) {
    Reload();
    return;
  }
  rows_[static_cast<size_t>(row)] = ReadRow(row);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gets 0.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const TRow& row = rows_[static_cast<size_t>(index.row())];
  if (index.column() >= static_cast<int>(row.size())) return {};
  const TCell& cell = row[static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return cell.text;
    case Qt::TextAlignmentRole:
      // Qt expects this role as an int in the variant.
      return static_cast<int>(cell.alignment);
    default:
      return {};
  }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Titles come from columns_, so they show even with no rows; vertical headers stay blank.
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(columns_.size())) {
    return {};
  }
  const app::TGridColumn& column = columns_[static_cast<size_t>(section)];
  switch (role) {
    case Qt::DisplayRole:
      return FromAnsi(column.Title());
    case Qt::TextAlignmentRole:
      return static_cast<int>(QtAlignment(column.title_alignment));
    default:
      return {};
  }
}

}  // namespace ui

// TPrintDBGrid: the data-aware grid of the main window (PrintDBGrid1). It shows the
// records of its data source's buffer window (as many as fit, never the whole
// table) under a title row, and lets the user move through the dataset and edit
// it in place as a dBase grid does:
//   - Up, Down, Page Up, Page Down, Home, End (Ctrl+Home, Ctrl+End), the wheel and
//     the scroll bar move the dataset (the scroll bar stands for RecNo among
//     RecordCount); moving to another record posts a pending edit;
//   - typing starts editing the current cell (the dataset is put in edit state
//     through the data link when the source allows it); the cell editor follows
//     the field's edit mask; the text goes to the field when the cell is left
//     (Tab, Enter, another cell or row); Tab and Shift+Tab go from cell to cell,
//     and past the last column to the next row;
//   - Escape drops the cell's typing, or else cancels the record; Insert inserts;
//     Down on the last row appends; Ctrl+Delete asks and deletes;
//   - an inserted record that was not changed is cancelled when the focus goes to
//     another control of the window.
// A value the field refuses is shown in the error box; the record stays in its
// editing state and the editor stays open on the cell.
#pragma once

#include <QWidget>
#include <vector>

#include "app/grid_columns.h"
#include "dataset/datasource.h"
#include "ui/data_set_model.h"
#include "ui/grid_data_link.h"

class QScrollBar;
class QTableView;
class QLineEdit;

namespace ui {

class TMaskEdit;

// The grid's question before deleting a record.
inline constexpr char kDeleteRecordQuestion[] = "Supprimer l'enregistrement ?";

class TPrintDBGrid : public QWidget {
 public:
  explicit TPrintDBGrid(QWidget* parent = nullptr);
  ~TPrintDBGrid() override;
  TPrintDBGrid(const TPrintDBGrid&) = delete;
  TPrintDBGrid& operator=(const TPrintDBGrid&) = delete;

  // The columns, left to right, hidden ones included.
  void SetColumns(const std::vector<app::TGridColumn>& columns);
  const std::vector<app::TGridColumn>& Columns() const { return model_.Columns(); }
  void SetDataSource(db::TDataSource* source);
  db::TDataSource* DataSource() const { return link_.DataSource(); }
  const db::TDataLink& DataLink() const { return link_; }

  // The current column (an index into Columns()) and its field.
  int SelectedIndex() const { return selected_index_; }
  // Leaves the current cell (its text goes to the field) and makes column current.
  void SetSelectedIndex(int column);
  db::TField* SelectedField() const { return model_.ColumnField(selected_index_); }

  // Whether the cell editor is open, and the editor (nullptr when closed).
  bool EditorMode() const { return editor_ != nullptr; }
  QLineEdit* Editor() const { return editor_; }
  // The records that fit below the title row: the data link's buffer count.
  int VisibleRowCount() const;
  // Where a cell of the window is, in the grid's coordinates.
  QRect CellRect(int row, int column) const;
  QTableView* View() const { return view_; }
  QScrollBar* ScrollBar() const { return scroll_bar_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TCellDelegate;

  // Notices of the data link.
  void LinkActiveChanged();
  void LinkDataSetChanged();
  void LinkRecordChanged(db::TField* field);
  void LinkEditingChanged();
  void WriteEditorText();

  // Input.
  bool KeyPressed(QKeyEvent& event, bool in_editor);
  void MousePressed(const QPoint& at);
  void ScrollAction(int action);

  // Actions on the dataset, each run from an event through RunHandler.
  void MoveBy(int distance);
  void MoveUp();
  void MoveDown();
  void Tab(bool forward);
  void Escape();
  void InsertRecord();
  void ConfirmDelete();
  void GoToRecNo(int rec_no);
  void FocusLeftGrid();

  // The cell editor.
  void ShowEditor();
  void HideEditor();
  void PlaceEditor();
  bool CanEditField(const db::TField& field) const;
  // The text the editor gives the field (the empty text for an empty mask).
  std::string EditorValueText() const;

  // Layout and look.
  void ApplyColumns();
  void SyncScrollBar();
  void UpdateBufferCount();
  int NextVisibleColumn(int from, bool forward) const;
  int FirstVisibleColumn(bool from_left) const;
  bool IsCurrentCell(const QModelIndex& index) const;
  bool IsUnchangedInsertion() const;
  db::TDataSet* DataSet() const { return link_.Active() ? link_.DataSet() : nullptr; }

  TGridDataLink link_;
  TDataSetModel model_;
  QTableView* view_;
  QScrollBar* scroll_bar_;
  int selected_index_ = 0;
  QLineEdit* editor_ = nullptr;
  TMaskEdit* mask_editor_ = nullptr;  // editor_ when the field has an edit mask
  db::TField* editor_field_ = nullptr;
  bool editor_modified_ = false;
  // While the editor's text is being written to its field.
  bool writing_ = false;
  QMetaObject::Connection focus_connection_;
};

}  // namespace ui

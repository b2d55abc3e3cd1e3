/*
 * Shows a window of a dataset's records in a table view and turns user input into moves and edits
 * on that dataset. Keys, clicks and wheel turns come in through eventFilter, and the actions they
 * start act on the dataset or the data link. The link's callbacks then bring the model, the cell
 * editor and the scroll bar back in line with the data. Typed text stays in the editor, marked by
 * editor_modified_, until WriteEditorText passes it to the field. HideEditor drops whatever was
 * not written, so code that means to keep the text must call WriteEditorText first.
 */
#include "ui/print_db_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWheelEvent>
#include <algorithm>

#include "platform/codepage.h"
#include "ui/ansi_text.h"
#include "ui/error_box.h"
#include "ui/form.h"
#include "ui/mask_edit.h"
#include "ui/message_dialog.h"

namespace ui {

namespace {

const QColor kCellColour(Qt::white);
const QColor kRowLineColour(192, 192, 192);
constexpr int kTextMargin = 2;
// Qt gives wheel turns in eighths of a degree, and one notch of a usual wheel is 15 degrees: 15 *
// 8 = 120.
constexpr int kWheelNotch = 120;

QFont GridFont() {
  return PixelFont(QStringLiteral("MS Sans Serif"), 11);
}

bool IsEditState(db::TDataSetState state) {
  return state == db::dsEdit || state == db::dsInsert;
}

}  // namespace

// Paints a cell: white, or the highlight for the current cell while the grid has
// the focus; the text with a small margin; a line under every row and none
// between the columns.
class TPrintDBGrid::TCellDelegate : public QStyledItemDelegate {
 public:
  // The grid is the parent because a view does not take ownership of its delegate.
  explicit TCellDelegate(TPrintDBGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // While the cell editor has the focus the view has not, so the cell under the editor is
    // painted plain.
    const bool current = grid_.IsCurrentCell(index) && grid_.view_->hasFocus();
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(option.rect, current ? palette.color(QPalette::Highlight) : kCellColour);
    painter->setPen(current ? palette.color(QPalette::HighlightedText) : QColor(Qt::black));
    painter->setFont(option.font);
    // The bottom pixel row is kept out of the text for the row line: in a cell 17 pixels high the
    // text gets the upper 16.
    const QRect text_rect = option.rect.adjusted(kTextMargin, 0, -kTextMargin, -1);
    const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    // ElideNone puts no "..." in a text that is too wide; drawText clips it at the rectangle
    // instead.
    const QString text =
        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideNone, text_rect.width());
    painter->drawText(text_rect, static_cast<int>(alignment), text);
    painter->setPen(kRowLineColour);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }

 private:
  TPrintDBGrid& grid_;
};

// ---------------------------------------------------------------------------------
// Construction and settings

TPrintDBGrid::TPrintDBGrid(QWidget* parent)
    : QWidget(parent),
      link_({
          [this] { LinkActiveChanged(); },
          [this] { LinkDataSetChanged(); },
          [this](db::TField* field) { LinkRecordChanged(field); },
          [this] { LinkEditingChanged(); },
          [this] { WriteEditorText(); },
      }),
      model_(link_),
      view_(new QTableView(this)),
      scroll_bar_(new QScrollBar(Qt::Vertical, this)) {
  // The link's callbacks use the model and the widgets, so no data source is set during
  // construction. The font comes first because the row height below and the column widths are
  // measured with it.
  setFont(GridFont());
  SetWindowColour(*this, kCellColour);
  setFocusPolicy(Qt::StrongFocus);
  // Focus given to the grid lands on the view, whose key presses the event filter sees.
  setFocusProxy(view_);

  view_->setModel(&model_);
  view_->setItemDelegate(new TCellDelegate(*this));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setShowGrid(false);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  // The view must not open editors of its own: ShowEditor creates the cell editor and ties it to
  // the data link.
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setTabKeyNavigation(false);
  view_->setAutoScroll(false);
  view_->setWordWrap(false);
  view_->setCornerButtonEnabled(false);
  // The view holds just the records of the window, so its own bar could not stand for the whole
  // dataset; scroll_bar_ does that.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->verticalHeader()->hide();
  // Rows have one fixed height, which VisibleRowCount divides by. A font 13 pixels high gives rows
  // of 17.
  const int row_height = QFontMetrics(font()).height() + 4;
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(row_height);
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Base, kCellColour);
  view_->setPalette(palette);

  QHeaderView* titles = view_->horizontalHeader();
  titles->setFont(GridFont());
  titles->setSectionResizeMode(QHeaderView::Fixed);
  titles->setSectionsMovable(false);
  titles->setSectionsClickable(false);
  titles->setHighlightSections(false);
  titles->setStretchLastSection(false);
  titles->setMinimumSectionSize(0);
  titles->setFixedHeight(row_height);
  titles->setStyleSheet(QStringLiteral(
      "QHeaderView::section { background-color: white; border: none; padding: 0px 2px; }"));

  // Keys and focus changes go to the view itself, mouse and wheel events to its viewport, so both
  // are watched.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);

  // Without tracking, dragging the thumb triggers its SliderMove action on release, not at every
  // step on the way.
  scroll_bar_->setTracking(false);
  scroll_bar_->setFocusPolicy(Qt::NoFocus);
  connect(scroll_bar_, &QScrollBar::actionTriggered, this, [this](int action) {
    RunHandler([&] { ScrollAction(action); });
    // At this point Qt has changed sliderPosition but not yet the value. Setting the value here
    // makes the bar settle on the dataset's actual record instead of the position the action aimed
    // at.
    SyncScrollBar();
  });
  focus_connection_ =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Only a move to another control of the same window counts as leaving. When another window
        // takes the focus, or now is null because the application lost it, the pending edit stays
        // as it is.
        const bool left = old && (old == this || isAncestorOf(old)) && now && now != this &&
                          !isAncestorOf(now) && now->window() == window();
        if (left) RunHandler([this] { FocusLeftGrid(); });
        // The current cell's highlight depends on the focus, so it is painted again at every focus
        // change.
        view_->viewport()->update();
      });
  SyncScrollBar();
}

TPrintDBGrid::~TPrintDBGrid() {
  // The children go after this destructor, moving the focus as they go.
  disconnect(focus_connection_);
  // The link must not call back into a grid whose widgets are going.
  link_.SetDataSource(nullptr);
}

void TPrintDBGrid::SetColumns(const std::vector<app::TGridColumn>& columns) {
  // The editor belongs to a column of the old list, so it goes before the list is replaced;
  // unwritten typing goes with it.
  HideEditor();
  model_.SetColumns(columns);
  // FirstVisibleColumn gives -1 when no column is visible; the index is then held at 0.
  selected_index_ = std::max(0, FirstVisibleColumn(true));
  ApplyColumns();
}

void TPrintDBGrid::SetDataSource(db::TDataSource* source) {
  // editor_field_ points to a field of the old source's dataset, so the editor is closed before
  // the link changes over.
  HideEditor();
  link_.SetDataSource(source);
  UpdateBufferCount();
  LinkActiveChanged();
}

// Runs again whenever the link opens or closes, because default widths depend on the fields. With
// 10 characters, a "0" 6 pixels wide and a title of 45 pixels, the width is max(60, 45) + 2 * 2 =
// 64. A column without a field counts as 10 characters.
void TPrintDBGrid::ApplyColumns() {
  const QFontMetrics metrics(font());
  const std::vector<app::TGridColumn>& columns = Columns();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const app::TGridColumn& column = columns[static_cast<size_t>(i)];
    int width = column.width;
    if (width == app::TGridColumn::kDefaultWidth) {
      const db::TField* field = model_.ColumnField(i);
      const int chars = field ? field->DisplayWidth() : 10;
      width = std::max(chars * metrics.horizontalAdvance(QLatin1Char('0')),
                       metrics.horizontalAdvance(FromAnsi(column.Title()))) +
              2 * kTextMargin;
    }
    view_->setColumnWidth(i, width);
    view_->setColumnHidden(i, !column.visible);
  }
}

// ---------------------------------------------------------------------------------
// Layout

int TPrintDBGrid::VisibleRowCount() const {
  const int row_height = view_->verticalHeader()->defaultSectionSize();
  const int rows_height = view_->height() - view_->horizontalHeader()->height();
  // A row that fits only in part is not counted: a view 200 high with a title of 17 and rows of 17
  // gives 183 / 17 = 10. The minimum of 1 keeps the window from being empty in a very low grid.
  return std::max(1, rows_height / row_height);
}

QRect TPrintDBGrid::CellRect(int row, int column) const {
  const QRect cell = view_->visualRect(model_.index(row, column));
  // visualRect answers in viewport coordinates, which start below the title row; mapTo adds that
  // offset.
  return QRect(view_->viewport()->mapTo(this, cell.topLeft()), cell.size());
}

void TPrintDBGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int bar = scroll_bar_->sizeHint().width();
  // The view gets its new height before UpdateBufferCount, which works out the number of rows from
  // it.
  view_->setGeometry(0, 0, std::max(0, width() - bar), height());
  scroll_bar_->setGeometry(width() - bar, 0, bar, height());
  UpdateBufferCount();
}

void TPrintDBGrid::UpdateBufferCount() {
  RunHandler([this] { link_.SetBufferCount(VisibleRowCount()); });
  LinkDataSetChanged();
}

void TPrintDBGrid::SyncScrollBar() {
  const QSignalBlocker blocker(scroll_bar_);
  db::TDataSet* dataset = DataSet();
  const int count = dataset ? dataset->RecordCount() : 0;
  if (count <= 0) {
    scroll_bar_->setRange(0, 0);
    return;
  }
  // The value is the current record (RecNo - 1); the thumb's share of the track,
  // page / (range + page), is the share of the records shown.
  const int shown = VisibleRowCount();
  // When every record fits there is nothing to scroll. This return also keeps count - shown above
  // zero for the division below.
  if (count <= shown) {
    scroll_bar_->setRange(0, 0);
    return;
  }
  scroll_bar_->setRange(0, count - 1);
  // With 100 records and 10 shown the page is (10 * 99 + 45) / 90 = 11, and 11 / (99 + 11) is the
  // tenth that is shown. Adding half the divisor rounds to the nearest; long long keeps the
  // product from overflowing.
  scroll_bar_->setPageStep(static_cast<int>(
      (static_cast<long long>(shown) * (count - 1) + (count - shown) / 2) / (count - shown)));
  // Record 25 gives the value 24. Without a positive record number the thumb goes to the end if
  // the dataset is at Eof, and otherwise stays where it was.
  const int rec_no = dataset->RecNo();
  if (rec_no > 0) {
    scroll_bar_->setValue(std::min(rec_no, count) - 1);
  } else if (dataset->Eof()) {
    scroll_bar_->setValue(count - 1);
  }
}

// Looks beyond from, never at from itself, so -1 and the column count are valid starting points.
// With columns visible, hidden, visible, going forward from 0 gives 2, and from 2 gives -1.
int TPrintDBGrid::NextVisibleColumn(int from, bool forward) const {
  const int count = static_cast<int>(Columns().size());
  for (int i = from + (forward ? 1 : -1); i >= 0 && i < count; i += forward ? 1 : -1) {
    if (Columns()[static_cast<size_t>(i)].visible) return i;
  }
  return -1;
}

int TPrintDBGrid::FirstVisibleColumn(bool from_left) const {
  return NextVisibleColumn(from_left ? -1 : static_cast<int>(Columns().size()), from_left);
}

bool TPrintDBGrid::IsCurrentCell(const QModelIndex& index) const {
  // ActiveRecord is a row of the link's window, not a record number, so it compares directly with
  // the model's row.
  return link_.Active() && index.row() == link_.ActiveRecord() && index.column() == selected_index_;
}

bool TPrintDBGrid::IsUnchangedInsertion() const {
  const db::TDataSet* dataset = DataSet();
  // Typing still in the editor has not reached the dataset's Modified, so editor_modified_ is
  // checked as well.
  return dataset && dataset->State() == db::dsInsert && !dataset->Modified() && !editor_modified_;
}

// ---------------------------------------------------------------------------------
// Notices of the data link

void TPrintDBGrid::LinkActiveChanged() {
  if (!link_.Active()) HideEditor();
  ApplyColumns();
  LinkDataSetChanged();
}

void TPrintDBGrid::LinkDataSetChanged() {
  model_.Reload();
  // The model has just the rows of the window, so the view must stay at its first row for rows and
  // buffer records to match on screen.
  view_->scrollToTop();
  PlaceEditor();
  SyncScrollBar();
  view_->viewport()->update();
}

void TPrintDBGrid::LinkRecordChanged(db::TField* field) {
  model_.ReloadRow(link_.ActiveRecord());
  // A null field means the whole record. writing_ keeps out the notice caused by WriteEditorText
  // itself, which would otherwise overwrite the editor in the middle of the write.
  if (editor_ && !writing_ && (field == nullptr || field == editor_field_)) {
    // The record changed under the editor: it shows the field's value again.
    const std::string text = editor_field_->Text();
    if (mask_editor_) {
      mask_editor_->SetText(text);
    } else {
      editor_->setText(FromAnsi(text));
    }
    editor_->selectAll();
    // This must come after the text is set: the mask editor's SetText fires Changed, whose handler
    // sets the flag.
    editor_modified_ = false;
  }
}

void TPrintDBGrid::LinkEditingChanged() {
  // The editor stays open only while the link is editing, so a post or a cancel closes it.
  if (!link_.Editing()) HideEditor();
}

// The framework asks for the pending edit (before a post, a move, a refresh): the
// editor's text goes to its field, which may refuse it by raising.
void TPrintDBGrid::WriteEditorText() {
  if (!editor_ || !editor_modified_ || !editor_field_) return;
  // An incomplete mask raises here, before writing_ is set. On any failure editor_modified_ stays
  // true, so the typing is still pending and is offered again at the next attempt to leave.
  const std::string text = EditorValueText();
  writing_ = true;
  try {
    editor_field_->SetText(text);
  } catch (...) {
    writing_ = false;
    throw;
  }
  writing_ = false;
  editor_modified_ = false;
}

std::string TPrintDBGrid::EditorValueText() const {
  if (!mask_editor_) return ToAnsi(editor_->text());
  const app::TMaskedText& masked = mask_editor_->Masked();
  // A mask with nothing typed gives the field the empty text, not its bare separators ("  /  /
  // "). A partly filled mask is refused, so a half-typed date never reaches the field.
  if (masked.IsEmpty()) return std::string();
  if (!masked.IsComplete()) throw app::EDBEditError(platform::AnsiText(app::kMaskEditError));
  return masked.Text();
}

// ---------------------------------------------------------------------------------
// The cell editor

bool TPrintDBGrid::CanEditField(const db::TField& field) const {
  return field.FieldKind() == db::fkData && field.CanModify() && !link_.ReadOnly();
}

void TPrintDBGrid::ShowEditor() {
  if (editor_) return;
  db::TField* field = SelectedField();
  if (!field || !CanEditField(*field)) return;
  // The dataset must be in an editing state before an editor opens; if the link refuses, the cell
  // stays closed.
  if (!link_.Edit()) return;
  field = SelectedField();  // starting an edit may have rebuilt the window
  if (!field) return;
  const std::string text = field->Text();
  if (!field->EditMask().empty()) {
    mask_editor_ = new TMaskEdit(field->EditMask(), view_->viewport());
    // The value is placed before Changed is connected, so showing it does not count as typing.
    mask_editor_->SetText(text);
    connect(mask_editor_, &TMaskEdit::Changed, this, [this] { editor_modified_ = true; });
    editor_ = mask_editor_;
  } else {
    editor_ = new QLineEdit(view_->viewport());
    editor_->setText(FromAnsi(text));
    if (field->DataType() == db::ftString) editor_->setMaxLength(field->Size());
    // textEdited, unlike textChanged, is silent on setText, so only the user's typing sets the
    // flag.
    connect(editor_, &QLineEdit::textEdited, this, [this] { editor_modified_ = true; });
  }
  editor_field_ = field;
  editor_modified_ = false;
  editor_->setObjectName(QStringLiteral("CellEditor"));
  editor_->setFrame(false);
  editor_->setFont(font());
  editor_->setAlignment(QtAlignment(field->Alignment()));
  // The grid sees the editor's keys first, which is how Tab, Enter, Escape and the row keys work
  // while a cell is edited.
  editor_->installEventFilter(this);
  PlaceEditor();
  editor_->show();
  editor_->setFocus();
  // With everything selected, the first character typed replaces the old value.
  editor_->selectAll();
}

void TPrintDBGrid::HideEditor() {
  if (!editor_) return;
  // The members are cleared before the focus moves: eventFilter answers a FocusIn on the view by
  // sending the focus to editor_, which would give it straight back to the editor being closed.
  QLineEdit* editor = editor_;
  editor_ = nullptr;
  mask_editor_ = nullptr;
  editor_field_ = nullptr;
  editor_modified_ = false;
  // The focus goes back to the grid before the editor goes, so that it never
  // passes to the next control of the window.
  if (editor->hasFocus()) view_->setFocus();
  editor->removeEventFilter(this);
  editor->hide();
  // Deletion waits for the event loop because this can run inside the editor's own key event.
  editor->deleteLater();
  view_->viewport()->update();
}

void TPrintDBGrid::PlaceEditor() {
  if (!editor_) return;
  const QRect cell = view_->visualRect(model_.index(link_.ActiveRecord(), selected_index_));
  // One pixel is left at the bottom so that the row line stays visible.
  editor_->setGeometry(cell.adjusted(0, 0, 0, -1));
}

// ---------------------------------------------------------------------------------
// Moving and editing

void TPrintDBGrid::SetSelectedIndex(int column) {
  // Also catches the -1 that Tab passes on when no column is visible.
  if (column < 0 || column >= static_cast<int>(Columns().size())) return;
  // A refused value raises here, before anything has changed, so the editor stays open on the same
  // cell.
  WriteEditorText();
  if (column != selected_index_) HideEditor();
  selected_index_ = column;
  PlaceEditor();
  view_->viewport()->update();
}

void TPrintDBGrid::MoveBy(int distance) {
  link_.MoveBy(distance);
}

void TPrintDBGrid::MoveUp() {
  db::TDataSet* dataset = DataSet();
  if (!dataset) return;
  // A blank new row at the end is cancelled instead of moving; any other row goes through MoveBy.
  if (IsUnchangedInsertion() && dataset->Eof()) {
    dataset->Cancel();
  } else {
    MoveBy(-1);
  }
}

void TPrintDBGrid::MoveDown() {
  db::TDataSet* dataset = DataSet();
  if (!dataset) return;
  if (IsUnchangedInsertion()) {
    // A blank new row is not left for another one.
    if (!dataset->Eof()) dataset->Cancel();
    return;
  }
  MoveBy(1);
  // Eof after the move means there was no next record, so a new row is appended if the dataset and
  // the link allow it.
  if (dataset->Eof() && dataset->CanModify() && !link_.ReadOnly()) dataset->Append();
}

void TPrintDBGrid::Tab(bool forward) {
  const int next = NextVisibleColumn(selected_index_, forward);
  if (next >= 0) {
    SetSelectedIndex(next);
    return;
  }
  // No visible column is left on this side, so the row changes. The text is written first; a
  // refusal raises and keeps the user on the cell.
  WriteEditorText();
  HideEditor();
  if (forward) {
    MoveDown();
  } else {
    MoveUp();
  }
  // With columns 0 to 3 visible, Tab on 3 continues at column 0 and Shift+Tab on 0 at column 3.
  SetSelectedIndex(FirstVisibleColumn(forward));
}

void TPrintDBGrid::Escape() {
  // Escape works in two steps: the first press drops the typing, the next one cancels the record.
  if (editor_ && editor_modified_) {
    // The typing is dropped; the record stays in its editing state.
    HideEditor();
    model_.ReloadRow(link_.ActiveRecord());
    return;
  }
  HideEditor();
  db::TDataSet* dataset = DataSet();
  if (dataset && IsEditState(dataset->State())) dataset->Cancel();
}

void TPrintDBGrid::InsertRecord() {
  db::TDataSet* dataset = DataSet();
  if (dataset && dataset->CanModify() && !link_.ReadOnly()) dataset->Insert();
}

void TPrintDBGrid::ConfirmDelete() {
  db::TDataSet* dataset = DataSet();
  if (!dataset || dataset->IsEmpty() || !dataset->CanModify() || link_.ReadOnly()) return;
  TMessageDialog question(window(), QString::fromUtf8(kDeleteRecordQuestion),
                          app::TMsgDlgType::mtConfirmation, app::mbYes | app::mbNo);
  // Closing the dialog without a button gives mrCancel, so only "Oui" deletes. Until then the
  // editor and its typing are untouched.
  if (question.Run() != app::mrYes) return;
  // Closing the editor clears the pending typing, so Delete finds nothing left to write to the
  // record.
  HideEditor();
  dataset->Delete();
}

void TPrintDBGrid::GoToRecNo(int rec_no) {
  if (db::TDataSet* dataset = DataSet()) dataset->SetRecNo(rec_no);
}

// Leaving the grid: a blank new row goes; otherwise the typing goes to its field
// (a refusal brings the focus back to the editor).
void TPrintDBGrid::FocusLeftGrid() {
  if (IsUnchangedInsertion()) {
    HideEditor();
    // DataSet() cannot be null here, as IsUnchangedInsertion has just checked it.
    DataSet()->Cancel();
    return;
  }
  try {
    WriteEditorText();
  } catch (...) {
    // The editor gets the focus back before the exception goes on to RunHandler in the
    // focusChanged handler.
    if (editor_) editor_->setFocus();
    throw;
  }
}

// ---------------------------------------------------------------------------------
// Input

bool TPrintDBGrid::eventFilter(QObject* watched, QEvent* event) {
  const bool in_editor = editor_ && watched == editor_;
  switch (event->type()) {
    case QEvent::FocusIn:
      // Coming back to the grid while a cell is edited is coming back to the editor.
      if (watched == view_ && editor_) editor_->setFocus();
      break;
    case QEvent::KeyPress:
      if (watched == view_ || in_editor)
        return KeyPressed(*static_cast<QKeyEvent*>(event), in_editor);
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (watched == view_->viewport()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) MousePressed(mouse->position().toPoint());
        // Presses of every button stop here, so the view never handles a click in its own way.
        return true;
      }
      break;
    case QEvent::Wheel:
      if (watched == view_->viewport()) {
        // Turning the wheel away from the user is positive and goes to earlier records: 120 gives
        // MoveBy(-1), -240 gives MoveBy(2).
        const int notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / kWheelNotch;
        if (notches != 0) RunHandler([this, notches] { MoveBy(-notches); });
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Returns true when the grid has used the key; false lets it go on to the view or the editor that
// received it.
bool TPrintDBGrid::KeyPressed(QKeyEvent& event, bool in_editor) {
  const bool ctrl = event.modifiers() & Qt::ControlModifier;
  switch (event.key()) {
    case Qt::Key_Tab:
      RunHandler([this] { Tab(true); });
      return true;
    case Qt::Key_Backtab:
      RunHandler([this] { Tab(false); });
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      RunHandler([this] {
        if (editor_) {
          WriteEditorText();
          HideEditor();
        } else {
          ShowEditor();
        }
      });
      return true;
    case Qt::Key_F2:
      RunHandler([this] { ShowEditor(); });
      return true;
    case Qt::Key_Escape:
      RunHandler([this] { Escape(); });
      return true;
    case Qt::Key_Up:
      RunHandler([this] { MoveUp(); });
      return true;
    case Qt::Key_Down:
      RunHandler([this] { MoveDown(); });
      return true;
    case Qt::Key_PageUp:
      RunHandler([this] { MoveBy(-VisibleRowCount()); });
      return true;
    case Qt::Key_PageDown:
      RunHandler([this] { MoveBy(VisibleRowCount()); });
      return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      // In the editor, Home and End alone move the caret; with Ctrl they go to the first or last
      // record.
      if (in_editor && !ctrl) return false;
      RunHandler([this, first = event.key() == Qt::Key_Home] {
        if (db::TDataSet* dataset = DataSet()) first ? dataset->First() : dataset->Last();
      });
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (in_editor) return false;
      RunHandler([this, forward = event.key() == Qt::Key_Right] {
        const int next = NextVisibleColumn(selected_index_, forward);
        if (next >= 0) SetSelectedIndex(next);
      });
      return true;
    case Qt::Key_Insert:
      // Keys of the numeric pad carry KeypadModifier, so it is left out of the test. Combinations
      // such as Shift+Insert are left to the focused widget.
      if (in_editor || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
      RunHandler([this] { InsertRecord(); });
      return true;
    case Qt::Key_Delete:
      if (!ctrl) return false;
      RunHandler([this] { ConfirmDelete(); });
      return true;
    default:
      break;
  }
  if (in_editor || !TypesCharacter(event)) return false;
  // The key is then sent to the new editor and passes through eventFilter again, this time with
  // in_editor true, so it is let through and not taken for a second opening. If no editor opened,
  // the key is used up without effect.
  RunHandler([this] { ShowEditor(); });
  // The key that opened the editor is its first key.
  if (editor_) QCoreApplication::sendEvent(editor_, &event);
  return true;
}

void TPrintDBGrid::MousePressed(const QPoint& at) {
  const QModelIndex index = view_->indexAt(at);
  // An open editor keeps the focus, so a click below the last row leaves the edit as it is.
  if (!editor_) view_->setFocus();
  if (!index.isValid()) return;
  RunHandler([this, index] {
    // The first click makes a cell current; a click on the current cell opens its editor.
    if (IsCurrentCell(index)) {
      ShowEditor();
      return;
    }
    WriteEditorText();
    // Rows are positions in the window, so their difference is the distance to move: from active
    // row 2, a click on row 5 gives MoveBy(3). Only the index's column is used after the move, as
    // the rows may have shifted.
    if (index.row() != link_.ActiveRecord()) MoveBy(index.row() - link_.ActiveRecord());
    SetSelectedIndex(index.column());
  });
}

void TPrintDBGrid::ScrollAction(int action) {
  db::TDataSet* dataset = DataSet();
  if (!dataset) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      MoveBy(1);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      MoveBy(-1);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      MoveBy(VisibleRowCount());
      break;
    case QAbstractSlider::SliderPageStepSub:
      MoveBy(-VisibleRowCount());
      break;
    case QAbstractSlider::SliderToMinimum:
      dataset->First();
      break;
    case QAbstractSlider::SliderToMaximum:
      dataset->Last();
      break;
    case QAbstractSlider::SliderMove:
      // Acts once the thumb is released. Positions start at 0 and record numbers at 1, so position
      // 24 goes to record 25.
      if (!scroll_bar_->isSliderDown()) GoToRecNo(scroll_bar_->sliderPosition() + 1);
      break;
    default:
      break;
  }
}

}  // namespace ui

#include "app/principal.h"

#include <chrono>

#include "app/grid_columns.h"
#include "app/readings_table.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// Empty values read as 0.
int ReadingValue(db::TDataSet& dataset, const char* field) {
  return dataset.FieldByName(field).AsInteger();
}

// Lets a dataset's controls, disabled while it is walked, show the record reached and
// the event loop repaint them, once per frame of the screen rather than per record.
class TFramePacer {
 public:
  TFramePacer(db::TDataSet& dataset, TToolkit& toolkit)
      : dataset_(dataset), toolkit_(toolkit), last_frame_(std::chrono::steady_clock::now()) {}

  void Frame() {
    if (std::chrono::steady_clock::now() - last_frame_ < kFrame) return;
    dataset_.EnableControls();
    toolkit_.ProcessMessages();
    dataset_.DisableControls();
    last_frame_ = std::chrono::steady_clock::now();
  }

 private:
  // A screen's refresh at 60 Hz.
  static constexpr std::chrono::milliseconds kFrame{16};

  db::TDataSet& dataset_;
  TToolkit& toolkit_;
  std::chrono::steady_clock::time_point last_frame_;
};

}  // namespace

// The order of the tests decides mixed readings: 90 over 95 is high, because the diastolic test
// returns before the low systolic one is reached. With pad at 90 or less, 99 is low, 100 to 140 is
// normal and 141 is high.
const char* PressureVerdict(int pas, int pad) {
  if (pad > 90) return kHighPressure;
  if (pas < 100) return kLowPressure;
  if (pas <= 140) return kNormalPressure;
  return kHighPressure;
}

TForm1::TForm1(const TForm1Services& services, const std::string& folder)
    : toolkit_(services.toolkit),
      registry_(services.registry),
      clipboard_(services.clipboard),
      printer_(services.printer),
      dbf1_(CreateDbf1(folder)) {
  // Uses the toolkit at once, so the controls must already exist when the window logic is
  // constructed.
  SetMode(ActionBarMode::kBrowse);
  // Both callbacks and the data source are attached before Open, so that the first record is
  // calculated and classified as the table opens.
  dbf1_->SetOnCalcFields([this](db::TDataSet& dataset) { Dbf1CalcFields(dataset); });
  data_source1_.SetDataSet(dbf1_.get());
  quick_report_image_liste_.SetDataSet(dbf1_.get());
  data_source1_.SetOnDataChange([this](db::TDataSource&, db::TField*) { DataSource1DataChange(); });
  dbf1_->Open();
}

void TForm1::Image5Click() {
  dbf1_->Insert();
  dbf1_->Edit();
  // One instant for both, so that a click at midnight cannot mix two days.
  const platform::TDateTime now = platform::Now();
  dbf1_->FieldByName("DATE").SetText(platform::DateToStr(now));
  dbf1_->FieldByName("HEURE").SetText(platform::TimeToStr(now));
  SetMode(ActionBarMode::kEntry);
}

void TForm1::Image10Click() {
  dbf1_->Edit();
  SetMode(ActionBarMode::kEntry);
}

void TForm1::Image6Click() {
  if (EntryEndedWithoutPost()) {
    SetMode(ActionBarMode::kBrowse);
    return;
  }
  dbf1_->Post();
  dbf1_->Refresh();
  SetMode(ActionBarMode::kBrowse);
}

void TForm1::Image4Click() {
  dbf1_->Cancel();
  SetMode(ActionBarMode::kBrowse);
}

void TForm1::Image8Click() {
  if (Confirm(kDeleteQuestion)) dbf1_->Delete();
}

// The grid, the chart and the verdict follow the copy at the screen's pace: between
// two frames they stay still, so that ten years of readings copy in a moment rather
// than redrawing once per reading. At the end they show the record current before.
void TForm1::Image9Click() {
  if (!Confirm(kCopyQuestion)) return;
  clipboard_.Clear();
  TFramePacer pacer(*dbf1_, toolkit_);
  dbf1_->DisableControls();
  try {
    CopyGridToClipboard(ReadingsGridColumns(), &data_source1_, clipboard_,
                        [&pacer] { pacer.Frame(); });
  } catch (...) {
    dbf1_->EnableControls();
    throw;
  }
  dbf1_->EnableControls();
}

void TForm1::Image11Click() {
  if (!Confirm(kPrintQuestion)) return;
  // The title labels are filled from the boxes at each print and before Print, which lays out
  // whatever captions they hold then.
  quick_report_image_liste_.QRLabel18().caption = toolkit_.Text(TControl::EditNOM);
  quick_report_image_liste_.QRLabel19().caption = toolkit_.Text(TControl::EditPRENOM);
  quick_report_image_liste_.QRLabel20().caption = toolkit_.Text(TControl::EditNAISSANCE);
  quick_report_image_liste_.Print(printer_);
}

void TForm1::Image7Click() {
  toolkit_.ShowModal(TControl::ProposForm);
}

void TForm1::Image3Click() {
  if (Confirm(kQuitQuestion)) toolkit_.Terminate();
}

void TForm1::FormActivate() {
  RoundChartRegion();
}

// A missing value leaves the text empty; setting it raises the box's change notice,
// which writes the same value back.
void TForm1::FormShow() {
  const struct {
    TControl edit;
    const char* value_name;
  } boxes[] = {{TControl::EditNOM, "Tensimar1"},
               {TControl::EditPRENOM, "Tensimar2"},
               {TControl::EditNAISSANCE, "Tensimar3"}};
  for (const auto& box : boxes) {
    // Declared inside the loop because a missing value leaves it untouched; a shared string would
    // carry the surname into the next box.
    std::string text;
    ReadRegistryString(registry_, kIdentityReadKey, box.value_name, text);
    toolkit_.SetText(box.edit, text);
  }
}

void TForm1::FormClose() {
  dbf1_->Close();
}

void TForm1::EditNOMChange() {
  SaveIdentity(TControl::EditNOM, "Tensimar1");
}

void TForm1::EditPRENOMChange() {
  SaveIdentity(TControl::EditPRENOM, "Tensimar2");
}

void TForm1::EditNAISSANCEChange() {
  SaveIdentity(TControl::EditNAISSANCE, "Tensimar3");
}

// Only the ASCII letters: accented ones pass unchanged.
void TForm1::EditPRENOMKeyPress(char& key) {
  // The key is changed in place, and only with the selection starting at position 0: 'm' becomes
  // 'M' there and passes as typed further on.
  if (toolkit_.SelStart(TControl::EditPRENOM) == 0 && key >= 'a' && key <= 'z') {
    key = static_cast<char>(key - 'a' + 'A');
  }
}

// For 121 over 80, PAP is 41 and PAM is (121 + 160) / 3.0 = 93.67, stored as 94; an integer
// division would cut it to 93.
void TForm1::Dbf1CalcFields(db::TDataSet& dataset) {
  dataset.FieldByName("PAP").SetAsInteger(ReadingValue(dataset, "PAS") -
                                          ReadingValue(dataset, "PAD"));
  // The small-integer field rounds the quotient to the nearest integer.
  const int sum = ReadingValue(dataset, "PAS") + 2 * ReadingValue(dataset, "PAD");
  dataset.FieldByName("PAM").SetAsFloat(static_cast<double>(sum) / 3.0);
}

void TForm1::DataSource1DataChange() {
  const char* verdict = PressureVerdict(ReadingValue(*dbf1_, "PAS"), ReadingValue(*dbf1_, "PAD"));
  // The verdict constants are UTF-8 while the toolkit takes ANSI text, hence the conversion.
  toolkit_.SetCaption(TControl::DBChart1, platform::AnsiText(verdict));
}

int TForm1::MessageDlgCentered(const std::string& msg, TMsgDlgType dlg_type,
                               TMsgDlgButtons buttons) {
  return toolkit_.MessageDialog(TControl::Form1, msg, dlg_type, buttons);
}

void TForm1::RoundChartRegion() {
  // The region is built from the chart's size at this moment, so a resized chart needs another
  // call.
  const TRoundRectRegion region{toolkit_.ClientRect(TControl::DBChart1), kChartCornerEllipse,
                                kChartCornerEllipse};
  toolkit_.SetWindowRegion(TControl::DBChart1, region, true);
  toolkit_.Invalidate(TControl::DBChart1);
}

void TForm1::SaveIdentity(TControl edit, const char* value_name) {
  WriteRegistryString(registry_, kIdentityWriteKey, value_name, toolkit_.Text(edit));
}

// "Supprimer" or the grid (a move, Escape) may have ended the entry before "Valider":
// the table is then in browse state with nothing to post. A new row still blank once
// the grid's typing has reached it (the grid opens one after posting the last row) is
// dropped, not written as an empty reading.
bool TForm1::EntryEndedWithoutPost() {
  if (dbf1_->State() == db::dsInsert) {
    dbf1_->UpdateRecord();
    if (!dbf1_->Modified()) dbf1_->Cancel();
  }
  return dbf1_->State() != db::dsEdit && dbf1_->State() != db::dsInsert;
}

bool TForm1::Confirm(const char* question) {
  // Only mrYes counts: closing the dialog without a button gives mrCancel and is a refusal.
  return MessageDlgCentered(platform::AnsiText(question), TMsgDlgType::mtConfirmation,
                            mbYes | mbNo) == mrYes;
}

// Pictures before captions, in this fixed order: the window has always switched so.
void TForm1::SetMode(ActionBarMode mode) {
  const bool entry = mode == ActionBarMode::kEntry;
  toolkit_.SetVisible(TControl::Image5, !entry);
  toolkit_.SetVisible(TControl::Image10, !entry);
  toolkit_.SetVisible(TControl::Image6, entry);
  toolkit_.SetVisible(TControl::Image4, entry);
  // The two labels serve both pairs of pictures, so they are renamed where the pictures are
  // swapped.
  toolkit_.SetCaption(TControl::Label30, entry ? "Valider" : "Nouveau");
  toolkit_.SetCaption(TControl::Label4, entry ? "Annuler" : "Modifier");
  mode_ = mode;
}

}  // namespace app

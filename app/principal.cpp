#include "app/principal.h"

#include "platform/codepage.h"

namespace app {

TForm1::TForm1(TToolkit& toolkit, std::unique_ptr<TReadings> readings)
    : toolkit_(toolkit), readings_(std::move(readings)) {
  SetMode(ActionBarMode::kBrowse);
}

void TForm1::Image5Click() {
  readings_->Insert();
  readings_->Edit();
  SetMode(ActionBarMode::kEntry);
}

void TForm1::Image10Click() {
  readings_->Edit();
  SetMode(ActionBarMode::kEntry);
}

void TForm1::Image6Click() {
  readings_->Post();
  readings_->Refresh();
  SetMode(ActionBarMode::kBrowse);
}

void TForm1::Image4Click() {
  readings_->Cancel();
  SetMode(ActionBarMode::kBrowse);
}

void TForm1::Image8Click() {
  if (Confirm(kDeleteQuestion)) readings_->Delete();
}

void TForm1::Image9Click() {
  if (Confirm(kCopyQuestion)) readings_->CopyToClipboard();
}

void TForm1::Image11Click() {
  if (Confirm(kPrintQuestion)) readings_->Print();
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

void TForm1::FormClose() {
  readings_->Close();
}

int TForm1::MessageDlgCentered(const std::string& msg, TMsgDlgType dlg_type,
                               TMsgDlgButtons buttons) {
  return toolkit_.MessageDialog(TControl::Form1, msg, dlg_type, buttons);
}

void TForm1::RoundChartRegion() {
  const TRoundRectRegion region{toolkit_.ClientRect(TControl::DBChart1), kChartCornerEllipse,
                                kChartCornerEllipse};
  toolkit_.SetWindowRegion(TControl::DBChart1, region, true);
  toolkit_.Invalidate(TControl::DBChart1);
}

bool TForm1::Confirm(const char* question) {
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
  toolkit_.SetCaption(TControl::Label30, entry ? "Valider" : "Nouveau");
  toolkit_.SetCaption(TControl::Label4, entry ? "Annuler" : "Modifier");
  mode_ = mode;
}

}  // namespace app

// The main window's logic (TForm1): the action bar and its two modes, the
// confirmation questions, quitting, and the activation and close handlers. The Qt
// window in ui/ builds the controls and calls these handlers; everything they do to
// the screen goes through the toolkit.
#pragma once

#include <memory>
#include <string>

#include "app/readings.h"
#include "app/toolkit.h"

namespace app {

// The action bar's mode: "Nouveau" / "Modifier" in browse mode, "Valider" / "Annuler"
// in entry mode.
enum class ActionBarMode { kBrowse, kEntry };

// The confirmation questions. Their trailing blanks widen the dialog.
inline constexpr const char* kDeleteQuestion =
    "Voulez-vous supprimer cet enregistrement ?         ";
inline constexpr const char* kCopyQuestion =
    "Copier le contenu de la table vers le presse papiers ?         ";
inline constexpr const char* kPrintQuestion =
    "Imprimer les données présentes dans la table ?         ";
inline constexpr const char* kQuitQuestion =
    "Voulez-vous vraiment quitter le programme ?           ";

// The corner ellipse of the chart's rounded shape.
inline constexpr int kChartCornerEllipse = 30;

class TForm1 {
 public:
  // Takes the opened readings table and puts the action bar in browse mode.
  TForm1(TToolkit& toolkit, std::unique_ptr<TReadings> readings);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  ActionBarMode Mode() const { return mode_; }

  // The action bar. A dataset call that raises leaves the handler before the mode
  // changes.
  void Image5Click();   // "Nouveau"
  void Image10Click();  // "Modifier"
  void Image6Click();   // "Valider"
  void Image4Click();   // "Annuler"
  void Image8Click();   // "Supprimer"
  void Image9Click();   // "Copier"
  void Image11Click();  // "Imprimer"
  void Image7Click();   // "A propos"
  void Image3Click();   // "Quitter", and the window's context menu

  void FormActivate();
  void FormClose();

  // Shows the standard message dialog centred over the main window; returns the
  // modal result.
  int MessageDlgCentered(const std::string& msg, TMsgDlgType dlg_type, TMsgDlgButtons buttons);
  // Gives the chart rounded corners and repaints it.
  void RoundChartRegion();

 private:
  bool Confirm(const char* question);
  void SetMode(ActionBarMode mode);

  TToolkit& toolkit_;
  std::unique_ptr<TReadings> readings_;
  ActionBarMode mode_ = ActionBarMode::kBrowse;
};

}  // namespace app

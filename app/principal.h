// The main window's logic (TForm1): the readings table Dbf1 and its data source, the
// action bar and its two modes, the confirmation questions, the calculated fields and
// the verdict, the patient's identity, quitting, and the activation and close
// handlers. The Qt window in ui/ builds the controls, binds the grid and the chart to
// DataSource1 and calls these handlers; everything they do to the screen goes through
// the toolkit.
#pragma once

#include <memory>
#include <string>

#include "app/grid_copy.h"
#include "app/impression_liste.h"
#include "app/registry.h"
#include "app/toolkit.h"
#include "dataset/datasource.h"
#include "dbf/dbf.h"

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

// The verdicts, the first line of the chart's title.
inline constexpr const char* kNormalPressure = "Pression normale";
inline constexpr const char* kHighPressure = "Hypertension artérielle";
inline constexpr const char* kLowPressure = "Hypotension artérielle";

// Where the patient's identity is kept: read from the key, written to the same key
// named with a trailing separator.
inline constexpr const char* kIdentityReadKey = "SOFTWARE\\Vantelis";
inline constexpr const char* kIdentityWriteKey = "SOFTWARE\\Vantelis\\";

// The verdict on a reading (UTF-8): the diastolic bound first, then the systolic
// ones.
const char* PressureVerdict(int pas, int pad);

// What the main window's logic reaches outside itself; each outlives the window.
struct TForm1Services {
  TToolkit& toolkit;
  TRegistryStore& registry;
  TClipboard& clipboard;
  // Where "Imprimer" sends the report: the default printer.
  TReportCanvas& printer;
};

class TForm1 {
 public:
  // Puts the action bar in browse mode and opens Dbf1 over folder/Tensimar.dbf, which
  // classifies its first reading. What the open raises leaves the constructor.
  TForm1(const TForm1Services& services, const std::string& folder);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  ActionBarMode Mode() const { return mode_; }

  // The action bar. A dataset call that raises leaves the handler before the mode
  // changes. "Valider" on an entry already ended (by "Supprimer", or by the grid
  // posting or cancelling it) only takes the bar back to browse mode, as "Annuler"
  // does; a new row left blank is dropped rather than posted.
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
  void FormShow();
  void FormClose();

  // The identity boxes: each change writes the box's text; a lower-case letter typed
  // at the start of the first name becomes upper case.
  void EditNOMChange();
  void EditPRENOMChange();
  void EditNAISSANCEChange();
  void EditPRENOMKeyPress(char& key);

  // OnCalcFields of Dbf1: PAP and PAM.
  void Dbf1CalcFields(db::TDataSet& dataset);
  // OnDataChange of DataSource1: the verdict on the current reading as the chart's
  // title.
  void DataSource1DataChange();

  dbf::TDbfTable& Dbf1() { return *dbf1_; }
  db::TDataSource& DataSource1() { return data_source1_; }
  // The report template, bound to Dbf1.
  TQuickReportImageListe& QuickReportImageListe() { return quick_report_image_liste_; }

  // Shows the standard message dialog centred over the main window; returns the
  // modal result.
  int MessageDlgCentered(const std::string& msg, TMsgDlgType dlg_type, TMsgDlgButtons buttons);
  // Gives the chart rounded corners and repaints it.
  void RoundChartRegion();

 private:
  bool Confirm(const char* question);
  bool EntryEndedWithoutPost();
  void SetMode(ActionBarMode mode);

  void SaveIdentity(TControl edit, const char* value_name);

  TToolkit& toolkit_;
  TRegistryStore& registry_;
  TClipboard& clipboard_;
  TReportCanvas& printer_;
  std::unique_ptr<dbf::TDbfTable> dbf1_;
  // After Dbf1, so that they go first and leave the table.
  db::TDataSource data_source1_;
  TQuickReportImageListe quick_report_image_liste_;
  ActionBarMode mode_ = ActionBarMode::kBrowse;
};

}  // namespace app

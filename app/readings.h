// The readings table as the main window acts on it: the dataset calls of the action
// bar's handlers and the table's two outputs, so that the window logic needs no table
// engine. Tests give it a recorder.
#pragma once

namespace app {

class TReadings {
 public:
  virtual ~TReadings() = default;
  TReadings() = default;
  TReadings(const TReadings&) = delete;
  TReadings& operator=(const TReadings&) = delete;

  // The dataset operations. Each raises the dataset's error when it cannot be done.
  virtual void Insert() = 0;
  virtual void Edit() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;
  virtual void Refresh() = 0;
  // Closes the table; an entry that was not posted is discarded. Never raises.
  virtual void Close() = 0;

  // The whole-table outputs behind "Copier" and "Imprimer".
  virtual void CopyToClipboard() = 0;
  virtual void Print() = 0;
};

// The readings when no table is attached: every operation raises the dataset
// framework's error for a closed dataset, so the user sees why nothing happens.
class TDetachedReadings : public TReadings {
 public:
  void Insert() override;
  void Edit() override;
  void Post() override;
  void Cancel() override;
  void Delete() override;
  void Refresh() override;
  void Close() override {}
  void CopyToClipboard() override;
  void Print() override;
};

}  // namespace app

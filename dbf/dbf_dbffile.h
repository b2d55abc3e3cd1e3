// TDbfFile: one open table. A paged file over the .dbf file (header, field
// descriptors, records) with the table's field definitions, its variant and its
// language. This unit reads the structure of the four variants (dBase III, IV, VII
// and FoxPro) when a table is opened, writes the structure of a new table byte for
// byte, keeps the header's update date and end marker when the header is written,
// and builds the image of a new record. TDbfGlobals holds the process-wide settings
// every table reads (code pages, default language, computer name).
//
// One thread only, like the paged file beneath.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_common.h"
#include "dbf/dbf_fields.h"
#include "dbf/dbf_pgfile.h"

namespace dbf {

// How the dataset exchanges the values of dBase VII @ fields.
enum TDateTimeHandling { dtDateTime, dtBDETimeStamp };

// Settings read by every table of the process, taken from the system once.
class TDbfGlobals {
 public:
  TDbfGlobals();
  TDbfGlobals(const TDbfGlobals&) = delete;
  TDbfGlobals& operator=(const TDbfGlobals&) = delete;

  // The installed code pages as the system lists them; a text that is not a number
  // is kept as -1.
  const std::vector<int>& CodePages() const { return FCodePages; }
  bool IsCodePageInstalled(int code_page) const;
  // The system's ANSI code page when the object was made.
  int SystemCodePage() const { return FSystemCodePage; }
  // Y fields read as ftBCD when true (the default), else as ftCurrency.
  bool CurrencyFieldsAsBcd() const { return FCurrencyFieldsAsBcd; }
  void SetCurrencyFieldsAsBcd(bool value) { FCurrencyFieldsAsBcd = value; }
  // The language id of the ANSI code page and the user's locale.
  int DefaultLanguageId() const { return FDefaultLanguageId; }
  // The computer's name, at most 16 characters.
  const std::string& ComputerName() const { return FComputerName; }
  int ComputerNameLength() const { return static_cast<int>(FComputerName.size()); }

 private:
  std::vector<int> FCodePages;
  int FSystemCodePage;
  bool FCurrencyFieldsAsBcd = true;
  int FDefaultLanguageId;
  std::string FComputerName;
};

// The process-wide settings, made on first use from the platform's code pages and
// locale (pin those before the first table is used) and kept until the program ends.
TDbfGlobals& DbfGlobals();

class TDbfFile : public TPagedFile {
 public:
  TDbfFile();
  // Closes the table.
  ~TDbfFile() override;

  // Opens the file (FileName or the attached stream, in Mode) and, unless the mode
  // creates the file, reads its structure: variant, sizes, language, field
  // definitions, and the record count the file size gives. Nothing when open.
  // Raises EDbfError "Invalid DBF file." for a file that is not a table; the file
  // then stays open for the caller to close. A header or record size of 0 sets
  // ForceClose instead: the caller must not use the table.
  void Open();
  // Writes the header when it changed and closes the file. Nothing when closed.
  void Close();

  // Creates the structure of a new table in the file just opened in a create mode:
  // header, one descriptor per source definition (whose names are turned to upper
  // case in place), terminator, and the record size and header size they give. The
  // variant is Version(), the language FileLangId() (the default language when 0).
  // Raises EDbfError when there is no field, or when the header or the record would
  // exceed the 65535 bytes its size field can hold; nothing is written then.
  void WriteNewStructure(TDbfFieldDefs& source);

  // Copies the image of a new record (RecordSize bytes) to destination: spaces,
  // binary fields zero, defaults from the dBase VII property area.
  void FillNewRecord(char* destination);
  // Sets (null true) or clears the field's bit in the _NULLFLAGS field of a record
  // image; nothing when the table has no such field or the field has no bit.
  void SetNullFlag(char* record, const TDbfFieldDef& field, bool null) const;

  // The definition of a field by name in any case, or nullptr.
  TDbfFieldDef* FindFieldDef(std::string_view name);
  // Whether a field of type M, B or G exists.
  bool HasMemoFields() const;
  // ".fpt" for FoxPro, ".dbt" otherwise.
  std::string MemoFileExtension() const;
  // The header's language driver byte (offset 29).
  int LanguageId() const;
  // dBase VII: the language driver name in the header (offsets 32 to 63); otherwise
  // empty.
  std::string LanguageName() const;

  // Also reallocates PrevBuffer to the new size.
  void SetRecordSize(int size) override;
  // Puts today's date into the header, writes it (at once when shared) and writes
  // the end marker after the last record the file holds.
  void WriteHeader() override;

  TDbfFieldDefs& FieldDefs() { return FFieldDefs; }
  const TDbfFieldDefs& FieldDefs() const { return FFieldDefs; }
  TTableVersion Version() const { return FVersion; }
  // For a new table, before WriteNewStructure.
  void SetVersion(TTableVersion version) { FVersion = version; }
  // The image of a record before the current edit (RecordSize bytes).
  char* PrevBuffer() { return FPrevBuffer.data(); }
  // Computer-name characters stored in the _DBASELOCK field.
  int LockUserLength() const { return FLockUserLength; }
  // The code page the file declares (0 when none) and the one used for text.
  int FileCodePage() const { return FFileCodePage; }
  int UseCodePage() const { return FUseCodePage; }
  void SetUseCodePage(int code_page) { FUseCodePage = code_page; }
  int FileLangId() const { return FFileLangId; }
  void SetFileLangId(int id) { FFileLangId = id; }
  bool ForceClose() const { return FForceClose; }
  TDbfFieldDef* LockField() const { return FLockField; }
  TDbfFieldDef* NullFlagsField() const { return FNullFlagsField; }
  bool HasAutoInc() const { return FHasAutoInc; }
  bool CopyDateTimeAsString() const { return FCopyDateTimeAsString; }
  void SetCopyDateTimeAsString(bool value) { FCopyDateTimeAsString = value; }
  TDateTimeHandling DateTimeHandling() const { return FDateTimeHandling; }
  void SetDateTimeHandling(TDateTimeHandling value) { FDateTimeHandling = value; }

 private:
  void ReadVersion();
  bool ReadSizes();
  void ReadLanguage();
  void LoadFieldDefs();
  void ReadFieldDescriptors(int slots);
  void AddFieldDef(const uint8_t* descriptor, int& offset, int& null_position);
  void ReadFieldProperties(int position, int header_size);
  void RestoreSizesFromHeader();
  bool CorrectRecordCount();

  void PrepareNewFields(TDbfFieldDefs& source) const;
  void CheckNewStructureFits(const TDbfFieldDefs& source) const;
  void StartNewHeader();
  void WriteFieldDescriptors(const TDbfFieldDefs& source);
  void SetMemoVersionBits(const TDbfFieldDefs& source);
  void BuildDefaultBuffer();

  TDbfFieldDefs FFieldDefs;
  TTableVersion FVersion = tvUnknown;
  std::vector<char> FPrevBuffer;
  std::vector<char> FDefaultBuffer;  // RecordSize + 1 bytes once built
  int FLockUserLength = 0;
  int FFileCodePage = 0;
  int FUseCodePage = 0;
  int FFileLangId = 0;
  bool FForceClose = false;
  TDbfFieldDef* FLockField = nullptr;
  TDbfFieldDef* FNullFlagsField = nullptr;
  bool FHasAutoInc = false;
  bool FCopyDateTimeAsString = false;
  TDateTimeHandling FDateTimeHandling = dtDateTime;
};

}  // namespace dbf

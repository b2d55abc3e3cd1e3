// The field definitions of a dataset: every change is told to the dataset (once, at
// the end of an update bracket, when inside one), and a definition makes the default
// field of its type. Kept apart from the record cycle (db.cpp), which reads and fills
// the definitions only through these operations.

#include "dataset/field_defs.h"

#include <memory>
#include <string>

#include "dataset/db.h"
#include "dataset/db_messages.h"
#include "dataset/fields.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace db {

using platform::AnsiText;
using platform::Format;

// ---------------------------------------------------------------------------------
// TFieldDef, TFieldDefs

TFieldDef::TFieldDef(TFieldDefs& owner, std::string name, TFieldType type, int size, bool required,
                     int field_no)
    : owner_(owner), name_(std::move(name)), data_type_(type), size_(size), field_no_(field_no) {
  // Written straight into the set rather than through SetRequired: the definition is not yet in
  // the list, and TFieldDefs::Add reports the change once it is.
  if (required) attributes_.Include(faRequired);
}

void TFieldDef::SetName(std::string name) {
  name_ = std::move(name);
  owner_.Changed();
}

void TFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  owner_.Changed();
}

void TFieldDef::SetSize(int size) {
  size_ = size;
  owner_.Changed();
}

void TFieldDef::SetPrecision(int precision) {
  precision_ = precision;
  owner_.Changed();
}

void TFieldDef::SetRequired(bool value) {
  if (value) {
    attributes_.Include(faRequired);
  } else {
    attributes_.Exclude(faRequired);
  }
  owner_.Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
  attributes_ = attributes;
  owner_.Changed();
}

// The definition's size reaches only those field classes whose constructor takes one. Because
// TFields::Add requires a closed dataset and a name not yet used there, this raises in both cases.
TField& TFieldDef::CreateField(TDataSet& dataset) const {
  std::unique_ptr<TField> field = CreateDefaultField(data_type_, size_);
  // The factory returns null for ftUnknown and ftCursor, which have no field class.
  if (!field) throw EDatabaseError(Format(AnsiText(kUnsupportedFieldType).c_str(), name_.c_str()));
  field->SetRequired(Required());
  field->SetReadOnly(attributes_.Contains(faReadonly));
  return dataset.Fields().Add(std::move(field), name_, fkData);
}

// Unnamed definitions skip the duplicate check, so several may stand side by side. The returned
// reference stays valid as the list grows, because the list holds pointers, but not beyond Clear.
TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  if (!name.empty() && FindDef(name)) {
    throw EDatabaseError(Format(AnsiText(kDuplicateFieldName).c_str(), name.c_str()));
  }
  // Count() is read before the new item is in the list, so the first definition gets number 1, the
  // second 2.
  items_.push_back(
      std::make_unique<TFieldDef>(*this, std::move(name), type, size, required, Count() + 1));
  Changed();
  return *items_.back();
}

void TFieldDefs::Clear() {
  items_.clear();
  Changed();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (SameFieldName(items_[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  TFieldDef* def = FindDef(name);
  if (!def)
    throw EDatabaseError(Format(AnsiText(kFieldNotFound).c_str(), std::string(name).c_str()));
  return *def;
}

// The flag drops first, so the dataset finds the definitions marked outdated even if they were
// current.
void TFieldDefs::Update() {
  updated_ = false;
  dataset_.UpdateFieldDefs();
}

// Brackets nest: with two BeginUpdate calls, the first EndUpdate only lowers the count to 1 and
// the second reports. A surplus EndUpdate is ignored, so the count never goes negative.
void TFieldDefs::EndUpdate() {
  if (update_count_ > 0 && --update_count_ == 0 && changed_while_updating_) {
    // Reset before Changed, which now sees a count of 0 and passes the notice on to the dataset
    // instead of recording it again.
    changed_while_updating_ = false;
    Changed();
  }
}

void TFieldDefs::Changed() {
  if (update_count_ > 0) {
    changed_while_updating_ = true;
  } else {
    dataset_.DefChanged();
  }
}

}  // namespace db

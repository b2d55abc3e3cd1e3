// The field definitions of a dataset (TFieldDef, TFieldDefs): what the storage
// holds, field by field, as the descendant reads it or as the fields describe it
// before a storage is created. A concept of its own beside the record cycle: the
// definitions only tell their dataset when they change, and make its default fields.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/field_types.h"
#include "dataset/sets.h"

namespace db {

class TDataSet;
class TField;

enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

class TFieldDefs;

// The description of one field of the dataset's storage.
class TFieldDef {
 public:
  TFieldDef(TFieldDefs& owner, std::string name, TFieldType type, int size, bool required,
            int field_no);
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name);
  const std::string& DisplayName() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  void SetSize(int size);
  int Precision() const { return precision_; }
  void SetPrecision(int precision);
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes);
  // 1-based position in the definitions.
  int FieldNo() const { return field_no_; }

  // A default field for this definition (its class by type, name, size, required
  // and read-only from the attributes), added to the dataset's fields.
  TField& CreateField(TDataSet& dataset) const;

 private:
  friend class TFieldDefs;
  TFieldDefs& owner_;
  std::string name_;
  TFieldType data_type_;
  int size_;
  int precision_ = 0;
  TFieldAttributes attributes_;
  int field_no_;
};

// The dataset's field definitions. Every change tells the dataset (DefChanged),
// once per BeginUpdate/EndUpdate bracket.
class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet& dataset) : dataset_(dataset) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  // Raises "Nom de champ '%s' en double" for a name already there.
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear();

  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  // Case-insensitive; -1 / EDatabaseError "Champ '%s' introuvable".
  int IndexOf(std::string_view name) const;
  TFieldDef* FindDef(std::string_view name) const;
  TFieldDef& Find(std::string_view name) const;

  // False once the definitions may no longer match the storage; Update reads them
  // again through the dataset (InitFieldDefs).
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();

  void BeginUpdate() { ++update_count_; }
  void EndUpdate();

  TDataSet& DataSet() const { return dataset_; }

 private:
  friend class TFieldDef;
  void Changed();

  TDataSet& dataset_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
  int update_count_ = 0;
  bool changed_while_updating_ = false;
};

}  // namespace db

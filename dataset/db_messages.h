// Every text the dataset framework shows, in French, in one place. Texts with
// placeholders are platform::Format patterns.
#pragma once

namespace db {

inline constexpr char kDataSetOpen[] =
    "Impossible d'effectuer cette opération sur un ensemble de données ouvert";
inline constexpr char kDataSetClosed[] = "Opération non applicable à un ensemble de données fermé";
inline constexpr char kDataSetEmpty[] =
    "Impossible d'effectuer cette opération sur un ensemble de données vide";
inline constexpr char kDataSetReadOnly[] =
    "Impossible de modifier un ensemble de données en lecture seule";
inline constexpr char kNotEditing[] =
    "L'ensemble de données n'est pas en mode Edition ou Insertion";
inline constexpr char kCircularDataLink[] = "Liaisons de données circulaires non autorisées";
inline constexpr char kRecordNotFound[] = "Enregistrement introuvable";
inline constexpr char kOperationAborted[] = "Opération abandonnée";
inline constexpr char kUnsupportedFieldType[] = "Le type du champ '%s' n'est pas géré";
inline constexpr char kIndexOutOfRange[] = "Indice %d hors limites";

// Field name (display name), then the expected and the actual type or size.
inline constexpr char kFieldTypeMismatch[] =
    "Type inadéquat pour le champ '%s', attendu : %s actuel : %s";
inline constexpr char kFieldSizeMismatch[] =
    "Taille inadéquate pour le champ '%s', attendue : %d actuelle : %d";
inline constexpr char kFieldNotFound[] = "Champ '%s' introuvable";
inline constexpr char kDuplicateFieldName[] = "Nom de champ '%s' en double";
inline constexpr char kFieldRequired[] = "Le champ '%s' doit avoir une valeur";
// Field name, then the name of the requested type ("Integer", "Boolean", ...).
inline constexpr char kFieldAccessError[] = "Impossible d'accéder au champ '%s' en tant que %s";

// The text typed, then the field name.
inline constexpr char kInvalidFieldValue[] =
    "'%s' n'est pas une valeur correcte pour le champ '%s'";
inline constexpr char kInvalidIntegerValue[] =
    "'%s' n'est pas une valeur entière correcte pour le champ '%s'";
inline constexpr char kInvalidFloatValue[] =
    "'%s' n'est pas une valeur en virgule flottante correcte pour le champ '%s'";
inline constexpr char kInvalidBoolValue[] =
    "'%s' n'est pas une valeur booléenne correcte pour le champ '%s'";
// The value, the field name, then the lowest and the highest value allowed.
inline constexpr char kFieldRangeError[] =
    "La valeur %s pour le champ '%s' est hors limites (de %s à %s)";

// A variant that cannot become the requested kind: its kind, then the one wanted.
inline constexpr char kInvalidVariantConversion[] =
    "Impossible de convertir une variante de type (%s) en type (%s)";

// The default texts of a Boolean field.
inline constexpr char kTextTrue[] = "Vrai";
inline constexpr char kTextFalse[] = "Faux";

}  // namespace db

// The engine's messages as they are raised, placeholders filled.

#include "dbf/storage/dbf_str.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace dbf {
namespace {

// Each pair sets the text platform::Format makes of a template and sample arguments against the
// complete expected text, so punctuation, quotes and the CRLF breaks of the key violation count
// too.
TEST(Messages, FormattedTexts) {
  // Field type numbers come out in lower-case hexadecimal: 10 is shown as "a" and 17 as "11". In
  // the last but one case only the 120 is an argument; the ">100" belongs to the template.
  const std::pair<std::string, std::string> cases[] = {
      {platform::Format(MsgFileNotFound, "/data/t.dbf"), "Open: file not found: \"/data/t.dbf\"."},
      {platform::Format(MsgKeyViolation, "DATE", 12, "20240101"),
       "Key violation. (Key already present in file).\r\nIndex: DATE\r\nRecord=12 "
       "Key='20240101'."},
      {platform::Format(MsgUnsupportedFieldType, "HEURE", 10),
       "Cannot create field \"HEURE\", VCL field type a not supported by DBF."},
      {platform::Format(MsgUnsupportedFieldType, "PHOTO", 17),
       "Cannot create field \"PHOTO\", VCL field type 11 not supported by DBF."},
      {platform::Format(MsgIndexUnknownField, "NOM"), "Index based on unknown field \"NOM\"."},
      {platform::Format(MsgIndexInvalidFieldType, "MEMO"),
       "Field \"MEMO\" is an invalid field type to base index on."},
      {platform::Format(MsgIndexResultTooLong, "NOM+PRENOM", 120),
       "Index result for \"NOM+PRENOM\" too long, >100 characters (120)."},
      {platform::Format(MsgIndexNotFound, "DATES"), "Index \"DATES\" does not exist."},
  };
  for (const auto& [formatted, expected] : cases)
    EXPECT_EQ(formatted, expected);
}

// These messages take no arguments and are compared as they stand.
TEST(Messages, FixedTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {MsgRecordLocked, "Record locked."},
      {MsgWriteFailed, "Error while writing occurred. (Disk full?)"},
      {MsgWriteFailedIndexes,
       "Error while writing occurred; indexes probably corrupted. (Disk full?)"},
      {MsgInvalidTable, "Invalid DBF file."},
      {MsgInvalidIndexType, "Invalid index type: can only be string or float."},
      {MsgTooManyIndexes, "Can not create index: too many indexes in file."},
      {MsgExclusiveRequired, "Exclusive access is required for this operation."},
  };
  // Both sides are C strings, so EXPECT_STREQ is needed: EXPECT_EQ would compare the two addresses
  // instead of the characters.
  for (const auto& [message, expected] : cases)
    EXPECT_STREQ(message, expected);
}

}  // namespace
}  // namespace dbf

// The table engine's messages: fixed English texts, raised as EDbfError (or its
// descendant EDbfWriteError) except MsgFileNotFound, which the paged file raises as
// the platform's general exception. Placeholders are filled with platform::Format,
// left to right; they are constant arrays so that the compiler checks each call's
// arguments against its placeholders.
#pragma once

namespace dbf {

// %s: the file name.
inline constexpr char MsgFileNotFound[] = "Open: file not found: \"%s\".";
inline constexpr char MsgRecordLocked[] = "Record locked.";
// %s: the file name.
inline constexpr char MsgReadFailed[] = "Error while reading \"%s\" occurred.";
// %s: the file name, %s: the system's reason.
inline constexpr char MsgLockFailed[] = "Can not lock \"%s\": %s.";
// %s: the file name.
inline constexpr char MsgLockTimedOut[] =
    "Can not lock \"%s\": another program holds it locked; try again later.";
inline constexpr char MsgWriteFailed[] = "Error while writing occurred. (Disk full?)";
inline constexpr char MsgWriteFailedIndexes[] =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
// %s: tag name, %d: record number, %s: key text.
inline constexpr char MsgKeyViolation[] =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
inline constexpr char MsgInvalidTable[] = "Invalid DBF file.";
// %s: field name, %x: the dataset field type's ordinal.
inline constexpr char MsgUnsupportedFieldType[] =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
// %s: the field name.
inline constexpr char MsgIndexUnknownField[] = "Index based on unknown field \"%s\".";
// %s: the field name.
inline constexpr char MsgIndexInvalidFieldType[] =
    "Field \"%s\" is an invalid field type to base index on.";
// %s: the expression, %d: the length of its result.
inline constexpr char MsgIndexResultTooLong[] =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr char MsgInvalidIndexType[] = "Invalid index type: can only be string or float.";
inline constexpr char MsgTooManyIndexes[] = "Can not create index: too many indexes in file.";
// %s: the index name.
inline constexpr char MsgIndexNotFound[] = "Index \"%s\" does not exist.";
inline constexpr char MsgExclusiveRequired[] = "Exclusive access is required for this operation.";
// %s: the index file name, %s: what is wrong with it.
inline constexpr char MsgIndexDamaged[] = "Damaged index file \"%s\": %s.";

}  // namespace dbf

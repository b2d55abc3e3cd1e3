# Prints the memo (M and G) fields of a table as python3-dbf reads them: one line per
# record, each value in hex (its bytes in the table's code page), separated by a
# space, empty for an empty value. Run with Debian's interpreter:
#   /usr/bin/python3 dump_memos.py TABLE.dbf
import sys

import dbf

table = dbf.Table(sys.argv[1])
table.open(dbf.READ_ONLY)
encoding = table.codepage.name
memo_fields = [name for name in table.field_names
               if table.field_info(name).field_type in (ord('M'), ord('G'))]
for record in table:
    values = []
    for name in memo_fields:
        value = record[name]
        if isinstance(value, str):
            value = value.encode(encoding)
        values.append(value.hex() if value else '')
    print(' '.join(values))
table.close()

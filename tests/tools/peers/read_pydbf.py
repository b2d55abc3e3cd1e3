# Prints a table as python3-dbf reads it, in the CSV form of `dbftool dump --deleted`
# (RFC 4180, CRLF): a first column _DELETED (* for a deleted record), then every
# field as dump writes it: text without trailing blanks, integers as digits, numbers
# with their declared decimals, dates YYYY-MM-DD, date-times YYYY-MM-DDTHH:MM:SS,
# logicals T or F, currency with four decimals, doubles in their shortest form,
# general memos in hexadecimal, no value as an empty field. Text is decoded with
# the table's code page, or CODEPAGE when given (for tables that record none).
# Run with Debian's interpreter:
#   /usr/bin/python3 read_pydbf.py TABLE [CODEPAGE]
import csv
import datetime
import decimal
import sys

import dbf


def text(value, field_type, decimals):
    if value is None:
        return ''
    if field_type in ('G', 'P'):
        return value.hex().upper() if value else ''
    if isinstance(value, bool):
        return 'T' if value else 'F'
    if isinstance(value, str):
        return value.rstrip(' ')
    if isinstance(value, datetime.datetime):
        return value.strftime('%Y-%m-%dT%H:%M:%S')
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return '%.4f' % value
    if field_type in ('N', 'F') and decimals > 0:
        return '%.*f' % (decimals, value)
    if isinstance(value, float) and field_type in ('N', 'F'):
        return '%d' % value
    if isinstance(value, float):
        shortest = repr(value)
        return shortest[:-2] if shortest.endswith('.0') else shortest
    return str(value)


def main():
    options = {'codepage': sys.argv[2]} if len(sys.argv) > 2 else {}
    table = dbf.Table(sys.argv[1], **options)
    table.open(dbf.READ_ONLY)
    names = [name for name in table.field_names]
    infos = [table.field_info(name) for name in names]
    out = csv.writer(sys.stdout, lineterminator='\r\n')
    out.writerow(['_DELETED'] + [name.upper() for name in names])
    for record in table:
        row = ['*' if dbf.is_deleted(record) else '']
        for name, info in zip(names, infos):
            row.append(text(record[name], chr(info.field_type), info.decimal))
        out.writerow(row)
    table.close()


main()

# Writes pydbf_db3, pydbf_fp and pydbf_vfp (.dbf with their memo files) with
# python3-dbf. Run from this folder with Debian's interpreter:
#   /usr/bin/python3 make_python.py
import datetime
import decimal

import dbf

LONG = ''.join(chr(65 + i % 26) for i in range(700))
NOTES = ['Première note', 'Ligne un\r\nLigne deux, "citée"', LONG]

# dBase III: characters, numbers, dates, logicals, memos.
table = dbf.Table('pydbf_db3.dbf', 'NAME C(20); QTY N(5,0); PRICE N(8,2); DAY D; OK L; NOTE M',
                  dbf_type='db3', codepage='cp1252')
table.open(dbf.READ_WRITE)
table.append(('Crème brûlée', 3, 4.5, datetime.date(2024, 1, 31), True, NOTES[0]))
table.append(('Café, noir', -12, -1.25, datetime.date(1999, 12, 31), False, NOTES[1]))
table.append(('Zoë', 0, 0, None, None, NOTES[2]))
table.append(('Vide', 7, 2.75, datetime.date(2000, 2, 29), True, ''))
table.close()

# FoxPro 2: adds floating-point text (F) and general (G) memos.
table = dbf.Table('pydbf_fp.dbf', 'NAME C(20); QTY N(5,0); RATE F(10,3); DAY D; OK L; NOTE M; BLOB G',
                  dbf_type='fp', codepage='cp1252')
table.open(dbf.READ_WRITE)
table.append(('Crème brûlée', 3, 1.5, datetime.date(2024, 1, 31), True, NOTES[0], b'\x00\x01\xfe\xff'))
table.append(('Café, noir', -12, -2.125, datetime.date(1999, 12, 31), False, NOTES[1], b''))
table.append(('Zoë', 0, 0, None, None, NOTES[2], b'GIF89a'))
table.close()

# Visual FoxPro: adds binary integers, currency, date-times, doubles and a field
# that can be null (so the table has a _NullFlags field).
table = dbf.Table('pydbf_vfp.dbf',
                  'NAME C(20); QTY I; PRICE Y; STAMP T; RATIO B; OK L; NOTE M; SPARE I null',
                  dbf_type='vfp', codepage='cp1252')
table.open(dbf.READ_WRITE)
table.append(('Crème brûlée', 3, decimal.Decimal('4.5'), datetime.datetime(2024, 1, 31, 8, 30, 15),
              0.5, True, NOTES[0], 42))
table.append(('Café, noir', -12, decimal.Decimal('-1234.5678'),
              datetime.datetime(1999, 12, 31, 23, 59, 59), -2.25, False, NOTES[1], dbf.Null))
table.append(('Zoë', 0, decimal.Decimal('0'), None, 1e-300, None, NOTES[2], -7))
table.close()

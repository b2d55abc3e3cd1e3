# Writes py_db3.dbf/.dbt (dBase III) and py_vfp.dbf/.fpt (Visual FoxPro) with
# python3-dbf. Run from this folder with Debian's interpreter: /usr/bin/python3 make_python.py
import dbf

VALUES = [
    (1, 'Hello memo'),
    (2, 'x' * 510),
    (3, ''),
    (4, 'Line one\r\nLine two \u00e9'),
    (5, ''.join(chr(65 + i % 26) for i in range(700))),
    (6, 'y' * 504),
]

for kind, name in (('db3', 'py_db3'), ('vfp', 'py_vfp')):
    table = dbf.Table(name, 'ID N(3,0); NOTE M', dbf_type=kind, codepage='cp1252')
    table.open(dbf.READ_WRITE)
    for value in VALUES:
        table.append(value)
    table.close()

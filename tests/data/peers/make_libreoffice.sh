#!/bin/sh
# Writes lo_db3.dbf/.dbt with LibreOffice Calc's dBase export from a CSV file.
# Text longer than 254 characters becomes a memo field. Run from this folder:
#   sh make_libreoffice.sh
set -eu
long=$(/usr/bin/python3 -c 'print("".join(chr(65 + i % 26) for i in range(700)))')
printf 'NAME,QTY,PRICE,DAY,OK,NOTE\r\n' > lo_db3.csv
printf 'Crème brûlée,3,4.5,2024-01-31,TRUE,%s\r\n' "$long" >> lo_db3.csv
printf '"Café, noir",-12,-1.25,1999-12-31,FALSE,"Ligne un\r\nLigne deux, ""citée"""\r\n' >> lo_db3.csv
printf 'Zoë,0,0,,,\r\n' >> lo_db3.csv
profile=$(mktemp -d)
soffice --headless "-env:UserInstallation=file://$profile" --infilter='CSV:44,34,76' \
  --convert-to 'dbf:dBase:1' lo_db3.csv
rm -rf "$profile" lo_db3.csv

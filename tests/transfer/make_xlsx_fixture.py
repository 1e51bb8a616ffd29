#!/usr/bin/env python3
"""Writes the XLSX fixture the reader tests compare against, with openpyxl.

    make_xlsx_fixture.py <out.xlsx>

Exits 77 when openpyxl is not installed, so the test can skip.
"""
import datetime
import sys

try:
    import openpyxl
except ImportError:
    sys.exit(77)

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["id", "name", "when", "day", "flag", "amount", "note"])
ws.append([1, "Ann", datetime.datetime(2024, 2, 29, 13, 45, 0), datetime.date(2024, 2, 29), True, 2.5, "x"])
ws.append([2, "Bob", datetime.datetime(1999, 12, 31, 0, 0, 1), datetime.date(1900, 3, 1), False, 3.0, None])
ws.append([])  # a blank row leaves no gap
ws.append([3, "Ann", None, None, None, -0.125, "long text with spaces  "])
ws["I5"] = "beyond"
wb.create_sheet("Second").append(["ignored"])
wb.save(sys.argv[1])

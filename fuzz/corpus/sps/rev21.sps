H00 SPS format version num.     SPS V2.1
H26 test
S      1329   1648.00                         512345.6 6543210.5
S      1329   1649.00                         512370.6 6543210.5

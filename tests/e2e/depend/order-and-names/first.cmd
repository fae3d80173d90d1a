# The file list: the library is found in a SEARCHLIB folder; given twice, it is read twice and
# listed once.
main.obj, rt$1#2.lib, rt$1#2.lib
TO app.abs

app.abs app\ list.m96: \
  first.cmd \
  second\ one.cmd \
  main.obj \
  lib\ dir/rt$$1\#2.lib \
  lib\ dir/kb/kb_sfrs.obj

first.cmd:

second\ one.cmd:

main.obj:

lib\ dir/rt$$1\#2.lib:

lib\ dir/kb/kb_sfrs.obj:

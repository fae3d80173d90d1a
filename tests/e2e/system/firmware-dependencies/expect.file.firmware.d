firmware.abs firmware.m96: \
  firmware.cmd \
  cstart.obj \
  main.obj \
  adc.obj \
  rtl.lib

firmware.cmd:

cstart.obj:

main.obj:

adc.obj:

rtl.lib:

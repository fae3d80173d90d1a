# firmware.cmd: the data logger for an 80C196NT in its 16 MB mode with far code, far data and
# far constants (kelor -f firmware.cmd).
cstart.obj, main.obj, adc.obj, rtl.lib
TO firmware.abs
NAME(LOGGER)
PRINT(firmware.m96)
MODEL(NT-EF)
# External EPROM in the top 64 KB page, where the chip starts (0FF2080H).
ROM(0FF2000H-0FFFFFFH)
# Near RAM below 64 KB (the stack among it) and 32 KB of far RAM above it.
RAM(400H-4FFH(STACK),600H-1EFFH,10000H-17FFFH)
# The register file ends at 0FFH: no windows, so no module needs ?WSR.
REGISTERS(1AH-0FFH)
REGOVERLAY(MAIN->(PUTHEX,PUTS))
STACKSIZE(100H)
HEAP

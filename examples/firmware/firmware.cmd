# firmware.cmd: the link of the data logger firmware (kelor -f firmware.cmd).
#
# Input: the start-up module first, then the application, then the runtime library, which is
# searched for what the object files leave unresolved.
cstart.obj, main.obj, adc.obj, rtl.lib
TO firmware.abs
NAME(LOGGER)
PRINT(firmware.m96)
# An 80C196KC: 64 KB address space, the peripheral registers at 02H-17H (the 8096 register map
# the code is written for), register file 1AH-1FFH with windows above 0FFH.
MODEL(KC)
# External EPROM from 2000H (vectors, configuration byte and the reset entry are at its start).
ROM(2000H-7FFFH)
# External RAM: the stack gets 400H-4FFH, the heap 1000H-1EFFH, data the rest (500H-5FFH are
# the board's I/O ports; the chip has its ports 3 and 4 at 1FFEH-1FFFH).
RAM(400H-4FFH(STACK),600H-0FFFH,1000H-1EFFH(HEAP))
REGISTERS(1AH-1FFH)
# MAIN calls CRC16, PUTHEX and PUTS, which never run at the same time: their locals may share
# registers, placed after those of MAIN.
REGOVERLAY(MAIN->(CRC16,PUTHEX,PUTS))
STACKSIZE(100H)
HEAP
IXREF

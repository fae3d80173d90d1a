# the link of the application
main.obj, rt.lib TO app.abs &
  ROMCODE(2080H-2FFFH) ROMDATA(2000H-207FH) &
  RAM(1AH-2FFH) PRINT(app.m96) STACKSIZE(20H)

main.obj TO x.abs
PRINT(link.cmd)

# the link of the program
hello.obj TO hello.abs MODEL(KC) ROM(2000H-7FFFH)

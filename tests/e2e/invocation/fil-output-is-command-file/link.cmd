main.obj
TO link.cmd

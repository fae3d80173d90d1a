old.abs: old.obj

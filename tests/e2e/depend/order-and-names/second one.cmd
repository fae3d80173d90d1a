SEARCHLIB("lib dir")
SFR
--dependency-file=app.d

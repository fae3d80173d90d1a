hello.obj MODEL(KC)

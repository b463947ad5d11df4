/* The maths functions through which the Windows module's output differs from the Linux build's,
   computed on Linux the way MinGW-w64's runtime computes them: in the x87 unit's extended precision,
   rounded once to single precision. Preloaded into a Linux program, it gives that program the
   Windows module's arithmetic:

     gcc -O2 -fno-builtin -shared -fPIC tools/windows/mingw-maths.c -o build/mingw-maths.so -lm
     LD_PRELOAD=build/mingw-maths.so build/tools/bench/morvane_write_reference build/mingw-renders

   writes the reference runs as the Windows module renders them; they equal, bit for bit, what
   the Windows tests keep in build-windows/test-artefacts/windows-renders/. glibc rounds some of
   these calls the other way (1 to 3 in 100 in the crossover's filter design, sinf and cosf, and in
   the meters, log10f; a few in 10 000 of exp2f in the gain matcher). Where the other maths
   functions differ between the two libraries, the output does not. */

#include <math.h>

float sinf (float x) { return (float) sinl (x); }
float cosf (float x) { return (float) cosl (x); }
void sincosf (float x, float* s, float* c)
{
    *s = (float) sinl (x);
    *c = (float) cosl (x);
}
float log10f (float x) { return (float) log10l (x); }
float exp2f (float x) { return (float) exp2l (x); }

// Fixed arithmetic that touches no memory, run beside the decoders in the scaling rounds: what
// the machine itself gives T threads of pure computation, with nothing of a decoder in it.
#pragma once

namespace morbex::bench {

// One dependent chain of integer steps: bound by the latency of each step, it uses a small
// part of a core's execution units.
void integerChain(long steps);

// Eight independent chains of double multiplies and adds in SSE2 registers: bound by the
// throughput of the vector units, as a decoder's transforms are.
void vectorArithmetic(long steps);

// The same in the widest registers the processor has (eight doubles with AVX-512, four with
// AVX2, else the SSE2 loop above), as the decoder's transforms choose at run time; its width
// in doubles is widestVectorWidth().
void widestVectorArithmetic(long steps);
int widestVectorWidth();

// The number of steps of loop that takes about seconds on one thread.
long stepsLasting(void (*loop)(long), double seconds);

}  // namespace morbex::bench

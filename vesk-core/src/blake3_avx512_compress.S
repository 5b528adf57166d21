// One BLAKE3 compression on AVX-512VL registers: the state as four rows of
// four words (xmm0..xmm3), the block's sixteen words in one zmm register, and
// each round's four message vectors taken out of it with one permute. Used
// for every single block (chunk tails, parents merged one at a time, the root)
// where the dispatcher picked the sixteen-way kernel.
//
// void vesk_blake3_compress_avx512(uint32_t cv[8],          rdi  (in and out)
//                                  const uint8_t block[64], rsi
//                                  uint32_t len,            edx
//                                  uint64_t counter,        rcx
//                                  uint32_t flags);         r8d

        .intel_syntax noprefix

#include "blake3_kernel_common.inc"

        .section .rodata.vesk_blake3_compress_avx512, "a", @progbits
        .p2align 6
// Per round, the message words of the column step's first and second halves,
// then of the diagonal step's, one 128-bit part each.
.Lschedule:
        .long 0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15    // round 0
        .long 2, 3, 7, 4, 6, 10, 0, 13, 1, 12, 9, 15, 11, 5, 14, 8    // round 1
        .long 3, 10, 13, 7, 4, 12, 2, 14, 6, 9, 11, 8, 5, 0, 15, 1    // round 2
        .long 10, 12, 14, 13, 7, 9, 3, 15, 4, 11, 5, 1, 0, 2, 8, 6    // round 3
        .long 12, 9, 15, 14, 13, 11, 10, 8, 7, 5, 0, 6, 2, 3, 1, 4    // round 4
        .long 9, 11, 8, 15, 14, 5, 12, 1, 13, 0, 2, 4, 3, 10, 6, 7    // round 5
        .long 11, 5, 1, 8, 15, 0, 9, 6, 14, 2, 3, 7, 10, 12, 4, 13    // round 6
.Liv4:
        .long 0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A

        .text

// Half of the four G functions of a step, on rows: a += b + m; d = (d ^ a) >>> r1;
// c += d; b = (b ^ c) >>> r2.
.macro GROW m, r1, r2
        vpaddd xmm0, xmm0, \m
        vpaddd xmm0, xmm0, xmm1
        vpxord xmm3, xmm3, xmm0
        vprord xmm3, xmm3, \r1
        vpaddd xmm2, xmm2, xmm3
        vpxord xmm1, xmm1, xmm2
        vprord xmm1, xmm1, \r2
.endm

// One round; `at` is its offset in the schedule.
.macro ROUND1 at
        vmovdqa32 zmm6, [rip + .Lschedule + \at]
        vpermd zmm5, zmm6, zmm4
        vextracti32x4 xmm6, zmm5, 1
        vextracti32x4 xmm7, zmm5, 2
        vextracti32x4 xmm8, zmm5, 3
        GROW xmm5, 16, 12
        GROW xmm6, 8, 7
        // Diagonals into columns: row b turns by one word, c by two, d by three.
        vpshufd xmm1, xmm1, 0x39
        vpshufd xmm2, xmm2, 0x4E
        vpshufd xmm3, xmm3, 0x93
        GROW xmm7, 16, 12
        GROW xmm8, 8, 7
        vpshufd xmm1, xmm1, 0x93
        vpshufd xmm2, xmm2, 0x4E
        vpshufd xmm3, xmm3, 0x39
.endm

        .p2align 6
        .globl vesk_blake3_compress_avx512
        .hidden vesk_blake3_compress_avx512
        .type vesk_blake3_compress_avx512, @function
vesk_blake3_compress_avx512:
        .cfi_startproc
        endbr64
        vmovdqu xmm0, [rdi]
        vmovdqu xmm1, [rdi + 16]
        vmovdqa xmm2, [rip + .Liv4]
        vmovq xmm3, rcx
        vpinsrd xmm3, xmm3, edx, 2
        vpinsrd xmm3, xmm3, r8d, 3
        vmovdqu32 zmm4, [rsi]

        ROUND1 0
        ROUND1 64
        ROUND1 128
        ROUND1 192
        ROUND1 256
        ROUND1 320
        ROUND1 384

        vpxord xmm0, xmm0, xmm2
        vpxord xmm1, xmm1, xmm3
        vmovdqu [rdi], xmm0
        vmovdqu [rdi + 16], xmm1
        vzeroupper
        ret
        .cfi_endproc
        .size vesk_blake3_compress_avx512, . - vesk_blake3_compress_avx512

        KERNEL_NOTES

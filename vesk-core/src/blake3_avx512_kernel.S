// Sixteen inputs compressed at once, one per 32-bit lane of the AVX-512
// registers. With 32 of them, the sixteen state rows and the sixteen
// transposed message words of a block all stay in registers, and every
// rotation is one instruction (vprord).
//
// void vesk_blake3_hash16_avx512(const uint8_t* input,       rdi
//                                size_t blocks,               rsi  (>= 1)
//                                const uint32_t key[8],       rdx
//                                const uint32_t counters[32], rcx  (low words, then high words)
//                                uint32_t flags,              r8d  (flags | start << 8 | end << 16)
//                                uint8_t* out);               r9   (16 chaining values, 512 bytes)
//
// Input lane i starts at input + i * blocks * 64. Register use:
//   zmm0..zmm15   the sixteen state rows; zmm0..zmm7 carry the chaining value
//                 from block to block, zmm8..zmm11 are also the transposes'
//                 temporaries before the rows are set up
//   zmm16..zmm31  message word w of every lane in zmm(16 + w)
//   rdi, r10, r8, rcx  lanes 0, 4, 8 and 12 at the current block; r11 the
//                 lane stride, rax three strides
//   rsi           blocks left; edx this block's flags
// Needs AVX-512F (the dispatcher also asks for BW, VL and the OS saving the
// ZMM registers).

        .intel_syntax noprefix

        .set COUNTERS, 0        // 2 rows of 64 bytes
        .set BLOCK_FLAGS, 128
        .set LAST_FLAGS, 132
        .set FRAME, 192

#include "blake3_kernel_common.inc"

        .section .rodata.vesk_blake3_avx512, "a", @progbits
        .p2align 4
.Liv:
        .long 0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A
.Lblock_len:
        .long 64

        .text

// One half of four G functions side by side: a += b + m; d = (d ^ a) >>> r1;
// c += d; b = (b ^ c) >>> r2. r1 is 16 or 8, r2 12 or 7.
.macro HALF a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, m0, m1, m2, m3, r1, r2
        vpaddd \a0, \a0, \m0
        vpaddd \a1, \a1, \m1
        vpaddd \a2, \a2, \m2
        vpaddd \a3, \a3, \m3
        vpaddd \a0, \a0, \b0
        vpaddd \a1, \a1, \b1
        vpaddd \a2, \a2, \b2
        vpaddd \a3, \a3, \b3
        vpxord \d0, \d0, \a0
        vpxord \d1, \d1, \a1
        vpxord \d2, \d2, \a2
        vpxord \d3, \d3, \a3
        vprord \d0, \d0, \r1
        vprord \d1, \d1, \r1
        vprord \d2, \d2, \r1
        vprord \d3, \d3, \r1
        vpaddd \c0, \c0, \d0
        vpaddd \c1, \c1, \d1
        vpaddd \c2, \c2, \d2
        vpaddd \c3, \c3, \d3
        vpxord \b0, \b0, \c0
        vpxord \b1, \b1, \c1
        vpxord \b2, \b2, \c2
        vpxord \b3, \b3, \c3
        vprord \b0, \b0, \r2
        vprord \b1, \b1, \r2
        vprord \b2, \b2, \r2
        vprord \b3, \b3, \r2
.endm

.macro G4 a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, y0, y1, y2, y3
        HALF \a0, \a1, \a2, \a3, \b0, \b1, \b2, \b3, \c0, \c1, \c2, \c3, \d0, \d1, \d2, \d3, \x0, \x1, \x2, \x3, 16, 12
        HALF \a0, \a1, \a2, \a3, \b0, \b1, \b2, \b3, \c0, \c1, \c2, \c3, \d0, \d1, \d2, \d3, \y0, \y1, \y2, \y3, 8, 7
.endm

// One round: the columns, then the diagonals, with the message words in the
// round's order given as their registers s0..s15.
.macro ROUND s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15
        G4 zmm0, zmm1, zmm2, zmm3, zmm4, zmm5, zmm6, zmm7, zmm8, zmm9, zmm10, zmm11, zmm12, zmm13, zmm14, zmm15, \s0, \s2, \s4, \s6, \s1, \s3, \s5, \s7
        G4 zmm0, zmm1, zmm2, zmm3, zmm5, zmm6, zmm7, zmm4, zmm10, zmm11, zmm8, zmm9, zmm15, zmm12, zmm13, zmm14, \s8, \s10, \s12, \s14, \s9, \s11, \s13, \s15
.endm

// Four lanes' rows r0..r3 (sixteen words each) to, in each 128-bit part k,
// word 4k + j of the four lanes in register rj.
.macro TRANSPOSE_GROUP r0, r1, r2, r3
        vpunpckldq zmm8, \r0, \r1
        vpunpckhdq zmm9, \r0, \r1
        vpunpckldq zmm10, \r2, \r3
        vpunpckhdq zmm11, \r2, \r3
        vpunpcklqdq \r0, zmm8, zmm10
        vpunpckhqdq \r1, zmm8, zmm10
        vpunpcklqdq \r2, zmm9, zmm11
        vpunpckhqdq \r3, zmm9, zmm11
.endm

// Gathers the 128-bit parts of the four groups' registers for one j: word
// 4k + j of all sixteen lanes into register gk.
.macro TRANSPOSE_PARTS g0, g1, g2, g3
        vshufi32x4 zmm8, \g0, \g1, 0x44
        vshufi32x4 zmm9, \g0, \g1, 0xEE
        vshufi32x4 zmm10, \g2, \g3, 0x44
        vshufi32x4 zmm11, \g2, \g3, 0xEE
        vshufi32x4 \g0, zmm8, zmm10, 0x88
        vshufi32x4 \g1, zmm8, zmm10, 0xDD
        vshufi32x4 \g2, zmm9, zmm11, 0x88
        vshufi32x4 \g3, zmm9, zmm11, 0xDD
.endm

// Four word rows w0..w3 to, in part k of register oj, those words of lane 4k + j.
.macro TRANSPOSE_OUT w0, w1, w2, w3, o0, o1, o2, o3
        vpunpckldq zmm8, \w0, \w1
        vpunpckhdq zmm9, \w0, \w1
        vpunpckldq zmm10, \w2, \w3
        vpunpckhdq zmm11, \w2, \w3
        vpunpcklqdq \o0, zmm8, zmm10
        vpunpckhqdq \o1, zmm8, zmm10
        vpunpcklqdq \o2, zmm9, zmm11
        vpunpckhqdq \o3, zmm9, zmm11
.endm

        KERNEL_BEGIN vesk_blake3_hash16_avx512, 64

        vpbroadcastd zmm0, dword ptr [rdx + 0]
        vpbroadcastd zmm1, dword ptr [rdx + 4]
        vpbroadcastd zmm2, dword ptr [rdx + 8]
        vpbroadcastd zmm3, dword ptr [rdx + 12]
        vpbroadcastd zmm4, dword ptr [rdx + 16]
        vpbroadcastd zmm5, dword ptr [rdx + 20]
        vpbroadcastd zmm6, dword ptr [rdx + 24]
        vpbroadcastd zmm7, dword ptr [rdx + 28]

        UNPACK_FLAGS

        vmovdqu32 zmm8, [rcx]
        vmovdqu32 zmm9, [rcx + 64]
        vmovdqa32 [rsp + COUNTERS], zmm8
        vmovdqa32 [rsp + COUNTERS + 64], zmm9

        mov r11, rsi
        shl r11, 6
        lea rax, [r11 + r11 * 2]
        lea r10, [rdi + r11 * 4]
        lea r8, [r10 + r11 * 4]
        lea rcx, [r8 + r11 * 4]

        .p2align 5
.Lblock:
        cmp rsi, 1
        jne 1f
        or edx, [rsp + LAST_FLAGS]
1:
        // Sixteen lanes a chunk apart are more streams than the hardware
        // prefetcher follows: ask for each lane's line four blocks ahead
        // (past the last lane's end it fetches what nobody reads, which
        // costs little and never faults).
        prefetcht0 [rdi + 256]
        prefetcht0 [rdi + r11 + 256]
        prefetcht0 [rdi + r11 * 2 + 256]
        prefetcht0 [rdi + rax + 256]
        prefetcht0 [r10 + 256]
        prefetcht0 [r10 + r11 + 256]
        prefetcht0 [r10 + r11 * 2 + 256]
        prefetcht0 [r10 + rax + 256]
        prefetcht0 [r8 + 256]
        prefetcht0 [r8 + r11 + 256]
        prefetcht0 [r8 + r11 * 2 + 256]
        prefetcht0 [r8 + rax + 256]
        prefetcht0 [rcx + 256]
        prefetcht0 [rcx + r11 + 256]
        prefetcht0 [rcx + r11 * 2 + 256]
        prefetcht0 [rcx + rax + 256]

        vmovdqu32 zmm16, [rdi]
        vmovdqu32 zmm17, [rdi + r11]
        vmovdqu32 zmm18, [rdi + r11 * 2]
        vmovdqu32 zmm19, [rdi + rax]
        vmovdqu32 zmm20, [r10]
        vmovdqu32 zmm21, [r10 + r11]
        vmovdqu32 zmm22, [r10 + r11 * 2]
        vmovdqu32 zmm23, [r10 + rax]
        vmovdqu32 zmm24, [r8]
        vmovdqu32 zmm25, [r8 + r11]
        vmovdqu32 zmm26, [r8 + r11 * 2]
        vmovdqu32 zmm27, [r8 + rax]
        vmovdqu32 zmm28, [rcx]
        vmovdqu32 zmm29, [rcx + r11]
        vmovdqu32 zmm30, [rcx + r11 * 2]
        vmovdqu32 zmm31, [rcx + rax]

        TRANSPOSE_GROUP zmm16, zmm17, zmm18, zmm19
        TRANSPOSE_GROUP zmm20, zmm21, zmm22, zmm23
        TRANSPOSE_GROUP zmm24, zmm25, zmm26, zmm27
        TRANSPOSE_GROUP zmm28, zmm29, zmm30, zmm31
        TRANSPOSE_PARTS zmm16, zmm20, zmm24, zmm28
        TRANSPOSE_PARTS zmm17, zmm21, zmm25, zmm29
        TRANSPOSE_PARTS zmm18, zmm22, zmm26, zmm30
        TRANSPOSE_PARTS zmm19, zmm23, zmm27, zmm31

        vpbroadcastd zmm8, dword ptr [rip + .Liv + 0]
        vpbroadcastd zmm9, dword ptr [rip + .Liv + 4]
        vpbroadcastd zmm10, dword ptr [rip + .Liv + 8]
        vpbroadcastd zmm11, dword ptr [rip + .Liv + 12]
        vmovdqa32 zmm12, [rsp + COUNTERS]
        vmovdqa32 zmm13, [rsp + COUNTERS + 64]
        vpbroadcastd zmm14, dword ptr [rip + .Lblock_len]
        vpbroadcastd zmm15, edx

        ROUND zmm16, zmm17, zmm18, zmm19, zmm20, zmm21, zmm22, zmm23, zmm24, zmm25, zmm26, zmm27, zmm28, zmm29, zmm30, zmm31
        ROUND zmm18, zmm22, zmm19, zmm26, zmm23, zmm16, zmm20, zmm29, zmm17, zmm27, zmm28, zmm21, zmm25, zmm30, zmm31, zmm24
        ROUND zmm19, zmm20, zmm26, zmm28, zmm29, zmm18, zmm23, zmm30, zmm22, zmm21, zmm25, zmm16, zmm27, zmm31, zmm24, zmm17
        ROUND zmm26, zmm23, zmm28, zmm25, zmm30, zmm19, zmm29, zmm31, zmm20, zmm16, zmm27, zmm18, zmm21, zmm24, zmm17, zmm22
        ROUND zmm28, zmm29, zmm25, zmm27, zmm31, zmm26, zmm30, zmm24, zmm23, zmm18, zmm21, zmm19, zmm16, zmm17, zmm22, zmm20
        ROUND zmm25, zmm30, zmm27, zmm21, zmm24, zmm28, zmm31, zmm17, zmm29, zmm19, zmm16, zmm26, zmm18, zmm22, zmm20, zmm23
        ROUND zmm27, zmm31, zmm21, zmm16, zmm17, zmm25, zmm24, zmm22, zmm30, zmm26, zmm18, zmm28, zmm19, zmm20, zmm23, zmm29

        vpxord zmm0, zmm0, zmm8
        vpxord zmm1, zmm1, zmm9
        vpxord zmm2, zmm2, zmm10
        vpxord zmm3, zmm3, zmm11
        vpxord zmm4, zmm4, zmm12
        vpxord zmm5, zmm5, zmm13
        vpxord zmm6, zmm6, zmm14
        vpxord zmm7, zmm7, zmm15

        add rdi, 64
        add r10, 64
        add r8, 64
        add rcx, 64
        mov edx, [rsp + BLOCK_FLAGS]
        dec rsi
        jnz .Lblock

        // Rows of one word per lane back to one chaining value per lane:
        // words 0-3 of lanes 4k + j in part k of zmm(16 + j), words 4-7 in
        // zmm(20 + j), then each part's two halves side by side.
        TRANSPOSE_OUT zmm0, zmm1, zmm2, zmm3, zmm16, zmm17, zmm18, zmm19
        TRANSPOSE_OUT zmm4, zmm5, zmm6, zmm7, zmm20, zmm21, zmm22, zmm23
        vshufi32x4 zmm8, zmm16, zmm20, 0x44
        vshufi32x4 zmm9, zmm16, zmm20, 0xEE
        vshufi32x4 zmm8, zmm8, zmm8, 0xD8
        vshufi32x4 zmm9, zmm9, zmm9, 0xD8
        vmovdqu [r9 + 0], ymm8
        vextracti64x4 [r9 + 128], zmm8, 1
        vmovdqu [r9 + 256], ymm9
        vextracti64x4 [r9 + 384], zmm9, 1
        vshufi32x4 zmm8, zmm17, zmm21, 0x44
        vshufi32x4 zmm9, zmm17, zmm21, 0xEE
        vshufi32x4 zmm8, zmm8, zmm8, 0xD8
        vshufi32x4 zmm9, zmm9, zmm9, 0xD8
        vmovdqu [r9 + 32], ymm8
        vextracti64x4 [r9 + 160], zmm8, 1
        vmovdqu [r9 + 288], ymm9
        vextracti64x4 [r9 + 416], zmm9, 1
        vshufi32x4 zmm8, zmm18, zmm22, 0x44
        vshufi32x4 zmm9, zmm18, zmm22, 0xEE
        vshufi32x4 zmm8, zmm8, zmm8, 0xD8
        vshufi32x4 zmm9, zmm9, zmm9, 0xD8
        vmovdqu [r9 + 64], ymm8
        vextracti64x4 [r9 + 192], zmm8, 1
        vmovdqu [r9 + 320], ymm9
        vextracti64x4 [r9 + 448], zmm9, 1
        vshufi32x4 zmm8, zmm19, zmm23, 0x44
        vshufi32x4 zmm9, zmm19, zmm23, 0xEE
        vshufi32x4 zmm8, zmm8, zmm8, 0xD8
        vshufi32x4 zmm9, zmm9, zmm9, 0xD8
        vmovdqu [r9 + 96], ymm8
        vextracti64x4 [r9 + 224], zmm8, 1
        vmovdqu [r9 + 352], ymm9
        vextracti64x4 [r9 + 480], zmm9, 1

        vzeroupper
        KERNEL_END vesk_blake3_hash16_avx512

        KERNEL_NOTES

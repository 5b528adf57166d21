// Eight inputs compressed at once, one per 32-bit lane of the AVX2 registers,
// scheduled by hand: the compiler's register allocation of the same kernel
// spilled state rows on every quarter-round.
//
// void vesk_blake3_hash8_avx2(const uint8_t* input,       rdi
//                             size_t blocks,               rsi  (>= 1)
//                             const uint32_t key[8],       rdx
//                             const uint32_t counters[16], rcx  (low words, then high words)
//                             uint32_t flags,              r8d  (flags | start << 8 | end << 16)
//                             uint8_t* out);               r9   (8 chaining values, 256 bytes)
//
// Input lane i starts at input + i * blocks * 64. Register use:
//   ymm0..ymm15  the sixteen state rows; ymm0..ymm7 carry the chaining value
//                from block to block, ymm8..ymm15 transpose the next block
//   ymm8         also the rotation temporary: it is a third-row word in both
//                the column and the diagonal step, and is parked in SPILL
//                while the second rows rotate
//   rdi, r10     lanes 0 and 4 at the current block; r11 the lane stride,
//                rax three strides; r8, rcx lanes 8 and 12 (the next batch)
//   rsi          blocks left; edx this block's flags
// The transposed message block lives on the stack, one row of eight lanes per
// word; each round reads its words from the slots its order names, so the
// message is never moved.

        .intel_syntax noprefix

        .set MSG, 0             // 16 rows of 32 bytes
        .set SPILL, 512
        .set COUNTERS, 544      // 2 rows of 32 bytes
        .set BLOCK_FLAGS, 608
        .set LAST_FLAGS, 612
        .set FRAME, 640

#include "blake3_kernel_common.inc"

        .section .rodata.vesk_blake3_avx2, "a", @progbits
        .p2align 5
.Lrot16:
        .byte 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
        .byte 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
.Lrot8:
        .byte 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12
        .byte 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12
.Liv:
        .long 0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A
.Lblock_len:
        .long 64

        .text

// One half of four G functions side by side: a += b + m; d = (d ^ a) >>> r1;
// c += d; b = (b ^ c) >>> r2. r1 is 16 or 8 (a byte shuffle), r2 12 or 7.
.macro HALF a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, m0, m1, m2, m3, shuf, r2
        vpaddd \a0, \a0, [rsp + MSG + 32 * \m0]
        vpaddd \a1, \a1, [rsp + MSG + 32 * \m1]
        vpaddd \a2, \a2, [rsp + MSG + 32 * \m2]
        vpaddd \a3, \a3, [rsp + MSG + 32 * \m3]
        vpaddd \a0, \a0, \b0
        vpaddd \a1, \a1, \b1
        vpaddd \a2, \a2, \b2
        vpaddd \a3, \a3, \b3
        vpxor \d0, \d0, \a0
        vpxor \d1, \d1, \a1
        vpxor \d2, \d2, \a2
        vpxor \d3, \d3, \a3
        vpshufb \d0, \d0, [rip + \shuf]
        vpshufb \d1, \d1, [rip + \shuf]
        vpshufb \d2, \d2, [rip + \shuf]
        vpshufb \d3, \d3, [rip + \shuf]
        vpaddd \c0, \c0, \d0
        vpaddd \c1, \c1, \d1
        vpaddd \c2, \c2, \d2
        vpaddd \c3, \c3, \d3
        vpxor \b0, \b0, \c0
        vpxor \b1, \b1, \c1
        vpxor \b2, \b2, \c2
        vpxor \b3, \b3, \c3
        vmovdqa [rsp + SPILL], ymm8
        vpsrld ymm8, \b0, \r2
        vpslld \b0, \b0, 32 - \r2
        vpor \b0, \b0, ymm8
        vpsrld ymm8, \b1, \r2
        vpslld \b1, \b1, 32 - \r2
        vpor \b1, \b1, ymm8
        vpsrld ymm8, \b2, \r2
        vpslld \b2, \b2, 32 - \r2
        vpor \b2, \b2, ymm8
        vpsrld ymm8, \b3, \r2
        vpslld \b3, \b3, 32 - \r2
        vpor \b3, \b3, ymm8
        vmovdqa ymm8, [rsp + SPILL]
.endm

.macro G4 a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, y0, y1, y2, y3
        HALF \a0, \a1, \a2, \a3, \b0, \b1, \b2, \b3, \c0, \c1, \c2, \c3, \d0, \d1, \d2, \d3, \x0, \x1, \x2, \x3, .Lrot16, 12
        HALF \a0, \a1, \a2, \a3, \b0, \b1, \b2, \b3, \c0, \c1, \c2, \c3, \d0, \d1, \d2, \d3, \y0, \y1, \y2, \y3, .Lrot8, 7
.endm

// One round: the columns, then the diagonals, reading the message words in
// the round's order s0..s15.
.macro ROUND s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15
        G4 ymm0, ymm1, ymm2, ymm3, ymm4, ymm5, ymm6, ymm7, ymm8, ymm9, ymm10, ymm11, ymm12, ymm13, ymm14, ymm15, \s0, \s2, \s4, \s6, \s1, \s3, \s5, \s7
        G4 ymm0, ymm1, ymm2, ymm3, ymm5, ymm6, ymm7, ymm4, ymm10, ymm11, ymm8, ymm9, ymm15, ymm12, ymm13, ymm14, \s8, \s10, \s12, \s14, \s9, \s11, \s13, \s15
.endm

// Words 4q..4q+3 of the current block of all eight lanes into their message
// rows. Each register holds lane i in its low half and lane i + 4 in its high
// half, so a 4x4 transpose inside each half puts the lanes in order.
.macro TRANSPOSE_QUARTER q
        vmovdqu xmm8, [rdi + 16 * \q]
        vinserti128 ymm8, ymm8, [r10 + 16 * \q], 1
        vmovdqu xmm9, [rdi + r11 + 16 * \q]
        vinserti128 ymm9, ymm9, [r10 + r11 + 16 * \q], 1
        vmovdqu xmm10, [rdi + r11 * 2 + 16 * \q]
        vinserti128 ymm10, ymm10, [r10 + r11 * 2 + 16 * \q], 1
        vmovdqu xmm11, [rdi + rax + 16 * \q]
        vinserti128 ymm11, ymm11, [r10 + rax + 16 * \q], 1
        vpunpckldq ymm12, ymm8, ymm9
        vpunpckhdq ymm13, ymm8, ymm9
        vpunpckldq ymm14, ymm10, ymm11
        vpunpckhdq ymm15, ymm10, ymm11
        vpunpcklqdq ymm8, ymm12, ymm14
        vpunpckhqdq ymm9, ymm12, ymm14
        vpunpcklqdq ymm10, ymm13, ymm15
        vpunpckhqdq ymm11, ymm13, ymm15
        vmovdqa [rsp + MSG + 32 * (4 * \q + 0)], ymm8
        vmovdqa [rsp + MSG + 32 * (4 * \q + 1)], ymm9
        vmovdqa [rsp + MSG + 32 * (4 * \q + 2)], ymm10
        vmovdqa [rsp + MSG + 32 * (4 * \q + 3)], ymm11
.endm

        KERNEL_BEGIN vesk_blake3_hash8_avx2, 32

        vpbroadcastd ymm0, dword ptr [rdx + 0]
        vpbroadcastd ymm1, dword ptr [rdx + 4]
        vpbroadcastd ymm2, dword ptr [rdx + 8]
        vpbroadcastd ymm3, dword ptr [rdx + 12]
        vpbroadcastd ymm4, dword ptr [rdx + 16]
        vpbroadcastd ymm5, dword ptr [rdx + 20]
        vpbroadcastd ymm6, dword ptr [rdx + 24]
        vpbroadcastd ymm7, dword ptr [rdx + 28]

        UNPACK_FLAGS

        vmovdqu ymm8, [rcx]
        vmovdqu ymm9, [rcx + 32]
        vmovdqa [rsp + COUNTERS], ymm8
        vmovdqa [rsp + COUNTERS + 32], ymm9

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
        // Each lane is a short stream (a chunk is sixteen lines), too short
        // for the hardware prefetcher to catch on to; so fetch the next eight
        // inputs' lines one batch ahead, this block's line of each.
        prefetcht0 [r8]
        prefetcht0 [r8 + r11]
        prefetcht0 [r8 + r11 * 2]
        prefetcht0 [r8 + rax]
        prefetcht0 [rcx]
        prefetcht0 [rcx + r11]
        prefetcht0 [rcx + r11 * 2]
        prefetcht0 [rcx + rax]

        TRANSPOSE_QUARTER 0
        TRANSPOSE_QUARTER 1
        TRANSPOSE_QUARTER 2
        TRANSPOSE_QUARTER 3

        vpbroadcastd ymm8, dword ptr [rip + .Liv + 0]
        vpbroadcastd ymm9, dword ptr [rip + .Liv + 4]
        vpbroadcastd ymm10, dword ptr [rip + .Liv + 8]
        vpbroadcastd ymm11, dword ptr [rip + .Liv + 12]
        vmovdqa ymm12, [rsp + COUNTERS]
        vmovdqa ymm13, [rsp + COUNTERS + 32]
        vpbroadcastd ymm14, dword ptr [rip + .Lblock_len]
        vmovd xmm15, edx
        vpbroadcastd ymm15, xmm15

        ROUND 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        ROUND 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8
        ROUND 3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1
        ROUND 10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6
        ROUND 12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4
        ROUND 9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7
        ROUND 11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13

        vpxor ymm0, ymm0, ymm8
        vpxor ymm1, ymm1, ymm9
        vpxor ymm2, ymm2, ymm10
        vpxor ymm3, ymm3, ymm11
        vpxor ymm4, ymm4, ymm12
        vpxor ymm5, ymm5, ymm13
        vpxor ymm6, ymm6, ymm14
        vpxor ymm7, ymm7, ymm15

        add rdi, 64
        add r10, 64
        add r8, 64
        add rcx, 64
        mov edx, [rsp + BLOCK_FLAGS]
        dec rsi
        jnz .Lblock

        // Rows of one word per lane back to one chaining value per lane.
        vpunpckldq ymm8, ymm0, ymm1
        vpunpckhdq ymm9, ymm0, ymm1
        vpunpckldq ymm10, ymm2, ymm3
        vpunpckhdq ymm11, ymm2, ymm3
        vpunpckldq ymm12, ymm4, ymm5
        vpunpckhdq ymm13, ymm4, ymm5
        vpunpckldq ymm14, ymm6, ymm7
        vpunpckhdq ymm15, ymm6, ymm7
        vpunpcklqdq ymm0, ymm8, ymm10
        vpunpckhqdq ymm1, ymm8, ymm10
        vpunpcklqdq ymm2, ymm9, ymm11
        vpunpckhqdq ymm3, ymm9, ymm11
        vpunpcklqdq ymm4, ymm12, ymm14
        vpunpckhqdq ymm5, ymm12, ymm14
        vpunpcklqdq ymm6, ymm13, ymm15
        vpunpckhqdq ymm7, ymm13, ymm15
        vperm2i128 ymm8, ymm0, ymm4, 0x20
        vperm2i128 ymm9, ymm1, ymm5, 0x20
        vperm2i128 ymm10, ymm2, ymm6, 0x20
        vperm2i128 ymm11, ymm3, ymm7, 0x20
        vperm2i128 ymm12, ymm0, ymm4, 0x31
        vperm2i128 ymm13, ymm1, ymm5, 0x31
        vperm2i128 ymm14, ymm2, ymm6, 0x31
        vperm2i128 ymm15, ymm3, ymm7, 0x31
        vmovdqu [r9 + 0], ymm8
        vmovdqu [r9 + 32], ymm9
        vmovdqu [r9 + 64], ymm10
        vmovdqu [r9 + 96], ymm11
        vmovdqu [r9 + 128], ymm12
        vmovdqu [r9 + 160], ymm13
        vmovdqu [r9 + 192], ymm14
        vmovdqu [r9 + 224], ymm15

        vzeroupper
        KERNEL_END vesk_blake3_hash8_avx2

        KERNEL_NOTES

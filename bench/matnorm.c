/*
 * Estimates the spectral norm of a 3000 by 3000 matrix by power iteration. Entries are computed on
 * demand, so only three vectors are stored. Each pass multiplies by the matrix and its transpose,
 * from u to v and back.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
/* One of two consecutive integers is even, so the halving is exact. Entry (0, 1) is 1/2 and entry
   (1, 0) is 1/3. */
static double entry(int i, int j) { return 1.0 / (double) ((i + j) * (i + j + 1) / 2 + i + 1); }
static void timesA(const double* v, double* dst, int n) {
    for (int i = 0; i < n; i++) {
        double s = 0.0;
        for (int j = 0; j < n; j++) s += entry(i, j) * v[j];
        dst[i] = s;
    }
}
static void timesAt(const double* v, double* dst, int n) {
    for (int i = 0; i < n; i++) {
        double s = 0.0;
        /* Swapping the indices multiplies by the transpose. */
        for (int j = 0; j < n; j++) s += entry(j, i) * v[j];
        dst[i] = s;
    }
}
/* tmp must not overlap v, which is still being read while tmp is written. */
static void timesAtA(const double* v, double* dst, double* tmp, int n) {
    timesA(v, tmp, n);
    timesAt(tmp, dst, n);
}
int main(void) {
    int n = 3000;
    double* u = malloc(n * sizeof(double));
    double* v = malloc(n * sizeof(double));
    double* tmp = malloc(n * sizeof(double));
    for (int i = 0; i < n; i++) { u[i] = 1.0; v[i] = 0.0; tmp[i] = 0.0; }
    for (int k = 0; k < 10; k++) {
        timesAtA(u, v, tmp, n);
        timesAtA(v, u, tmp, n);
    }
    double vbv = 0.0, vv = 0.0;
    /* u was last computed from v, so vbv / vv estimates the largest eigenvalue of the product, and
       its square root is the norm. */
    for (int i = 0; i < n; i++) { vbv += u[i] * v[i]; vv += v[i] * v[i]; }
    printf("%d\n", (int) (sqrt(vbv / vv) * 1000000000.0));
    free(u); free(v); free(tmp);
    return 0;
}

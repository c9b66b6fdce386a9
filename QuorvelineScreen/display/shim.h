#ifndef QUORVELINE_SCREEN_DISPLAY_SHIM_H
#define QUORVELINE_SCREEN_DISPLAY_SHIM_H

/* The five functions that make and drive a virtual display on the X server:
 * a spare RandR output (disconnected, with a free CRTC) given a CVT
 * reduced-blanking mode and the vendor, product, serial and name of our
 * displays as output properties. Each returns its failure value (false, NULL
 * or 0) instead of raising an X error; the caller serialises every call on
 * one connection. */

#include <stdbool.h>
#include <stdint.h>

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QRVLDescritor QRVLDescritor;
typedef struct QRVLDisplay QRVLDisplay;

/* RandR 1.2 or later and a spare output with a free CRTC: a disconnected
 * output, or one an earlier display of ours lit and gave back. */
bool QRVLVirtualDisplayDisponivel(Display* x);
/* `fila` is kept for the callers' sake and not used on X. */
QRVLDescritor* QRVLCriarDescritor(Display* x, const char* nome, uint32_t vendor, uint32_t produto,
                                  uint32_t serial, uint32_t maxPixelsL, uint32_t maxPixelsA,
                                  void* fila, double mmL, double mmA);
void QRVLLiberarDescritor(QRVLDescritor* descritor);
/* Claims a spare output and labels it; no mode yet. */
QRVLDisplay* QRVLCriarDisplay(QRVLDescritor* descritor);
/* Gives the output its single mode and lights it to the right of the screen,
 * growing the screen. */
bool QRVLAplicarModos(QRVLDisplay* display, uint32_t largura, uint32_t altura, double hz);
/* The output's XID. */
uint32_t QRVLDisplayID(QRVLDisplay* display);
/* Turns the output off, drops its mode and labels, marks it as given back,
 * shrinks the screen, frees. */
void QRVLLiberarDisplay(QRVLDisplay* display);

/* The property names our outputs carry (32-bit cardinals, and UTF-8 text). */
#define QRVL_PROP_VENDOR "QUORVELINE_VENDOR"
#define QRVL_PROP_PRODUTO "QUORVELINE_PRODUCT"
#define QRVL_PROP_SERIAL "QUORVELINE_SERIAL"
#define QRVL_PROP_NOME "QUORVELINE_NAME"
/* Left on an output a display of ours lit and gave back (a 32-bit 1). */
#define QRVL_PROP_DEVOLVIDA "QUORVELINE_RETURNED"

/* Traps X errors of `x` between the two calls (after an XSync); returns
 * whether any error arrived. Used by every function above. A trap belongs
 * to the calling thread, which must not open a second one inside it; no
 * lock is held across the server round trips. */
void QRVLCapturarErros(Display* x);
bool QRVLSoltarErros(Display* x);

#ifdef __cplusplus
}
#endif

#endif

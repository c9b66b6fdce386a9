#include "QuorvelineScreen/display/shim.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <libxcvt/libxcvt.h>

struct QRVLDescritor {
    Display* x;
    char nome[256];
    uint32_t vendor;
    uint32_t produto;
    uint32_t serial;
    uint32_t maxL;
    uint32_t maxA;
    double mmL;
    double mmA;
};

struct QRVLDisplay {
    QRVLDescritor d;
    RROutput saida;
    RRCrtc crtc;
    RRMode modo;
};

/* ---- X errors -------------------------------------------------------- */

/* Xlib has one error handler per process. Ours is installed while any trap
 * is open and hands on every error that is not of a connection trapped by
 * the thread reading it. Each thread uses its own connections, so the trap's
 * target is the thread's own; the lock guards only the installation and is
 * never held while the server is asked anything: another client may keep the
 * server busy for as long as it likes. */
static pthread_mutex_t travaDoTratador = PTHREAD_MUTEX_INITIALIZER;
static int armadilhasAbertas;
static XErrorHandler tratadorAnterior;
static _Thread_local Display* alvoDosErros;
static _Thread_local int houveErro;

static int tratarErro(Display* x, XErrorEvent* e) {
    if (x == alvoDosErros) {
        houveErro = 1;
        return 0;
    }
    pthread_mutex_lock(&travaDoTratador);
    const XErrorHandler anterior = tratadorAnterior;
    pthread_mutex_unlock(&travaDoTratador);
    return anterior ? anterior(x, e) : 0;
}

void QRVLCapturarErros(Display* x) {
    XSync(x, False);
    alvoDosErros = x;
    houveErro = 0;
    pthread_mutex_lock(&travaDoTratador);
    if (armadilhasAbertas++ == 0) {
        /* Someone may have put ours back meanwhile: never hand on to itself. */
        const XErrorHandler antes = XSetErrorHandler(tratarErro);
        if (antes != tratarErro)
            tratadorAnterior = antes;
    }
    pthread_mutex_unlock(&travaDoTratador);
}

bool QRVLSoltarErros(Display* x) {
    XSync(x, False);
    pthread_mutex_lock(&travaDoTratador);
    if (--armadilhasAbertas == 0)
        XSetErrorHandler(tratadorAnterior);
    pthread_mutex_unlock(&travaDoTratador);
    const bool houve = houveErro != 0;
    alvoDosErros = NULL;
    return houve;
}

/* ---- helpers --------------------------------------------------------- */

static bool randr12(Display* x) {
    int evento = 0, erro = 0, maior = 0, menor = 0;
    return XRRQueryExtension(x, &evento, &erro) && XRRQueryVersion(x, &maior, &menor) &&
           (maior > 1 || (maior == 1 && menor >= 2));
}

static bool crtcLivre(XRRScreenResources* r, Display* x, RRCrtc crtc) {
    for (int i = 0; i < r->ncrtc; ++i) {
        if (r->crtcs[i] != crtc)
            continue;
        XRRCrtcInfo* c = XRRGetCrtcInfo(x, r, crtc);
        const bool livre = c && c->noutput == 0 && c->mode == None;
        if (c)
            XRRFreeCrtcInfo(c);
        return livre;
    }
    return false;
}

static bool temPropriedade(Display* x, RROutput saida, const char* nome) {
    const Atom procurado = XInternAtom(x, nome, True);
    if (procurado == None)
        return false;
    int n = 0;
    Atom* lista = XRRListOutputProperties(x, saida, &n);
    bool tem = false;
    for (int i = 0; i < n && !tem; ++i)
        tem = lista[i] == procurado;
    if (lista)
        XFree(lista);
    return tem;
}

/* An output one of our displays lit and gave back. Some drivers (the dummy
 * one) report an output connected for good once it was lit; such an output
 * is still ours to light again, as long as no monitor's EDID has appeared on
 * it since. */
static bool devolvidaPorNos(Display* x, RROutput saida) {
    return temPropriedade(x, saida, QRVL_PROP_DEVOLVIDA) &&
           !temPropriedade(x, saida, RR_PROPERTY_RANDR_EDID);
}

/* An output with no CRTC and a free CRTC it can use: first one we gave back
 * (so the displays of one session after another take the same output),
 * else a disconnected one. */
static bool saidaReserva(Display* x, XRRScreenResources* r, RROutput* saida, RRCrtc* crtc) {
    for (int passo = 0; passo < 2; ++passo) {
        for (int i = 0; i < r->noutput; ++i) {
            XRROutputInfo* o = XRRGetOutputInfo(x, r, r->outputs[i]);
            if (!o)
                continue;
            const bool livre = o->crtc == None && (passo == 0 ? devolvidaPorNos(x, r->outputs[i])
                                                              : o->connection != RR_Connected);
            bool achou = false;
            for (int k = 0; livre && k < o->ncrtc && !achou; ++k) {
                if (crtcLivre(r, x, o->crtcs[k])) {
                    *saida = r->outputs[i];
                    *crtc = o->crtcs[k];
                    achou = true;
                }
            }
            XRRFreeOutputInfo(o);
            if (achou)
                return true;
        }
    }
    return false;
}

/* The extent of every lit CRTC, optionally leaving one out. */
static void extensao(Display* x, XRRScreenResources* r, RRCrtc fora, int* l, int* a) {
    *l = 0;
    *a = 0;
    for (int i = 0; i < r->ncrtc; ++i) {
        if (r->crtcs[i] == fora)
            continue;
        XRRCrtcInfo* c = XRRGetCrtcInfo(x, r, r->crtcs[i]);
        if (!c)
            continue;
        if (c->mode != None) {
            if (c->x + (int)c->width > *l)
                *l = c->x + (int)c->width;
            if (c->y + (int)c->height > *a)
                *a = c->y + (int)c->height;
        }
        XRRFreeCrtcInfo(c);
    }
}

static void definirTamanhoDaTela(Display* x, int l, int a) {
    if (l < 1 || a < 1)
        return;
    const int tela = DefaultScreen(x);
    /* Keep the server's density: millimetres follow the pixels. */
    const double dpi = DisplayWidthMM(x, tela) > 0
                           ? (double)DisplayWidth(x, tela) * 25.4 / DisplayWidthMM(x, tela)
                           : 96.0;
    XRRSetScreenSize(x, RootWindow(x, tela), l, a, (int)(l * 25.4 / dpi + 0.5),
                     (int)(a * 25.4 / dpi + 0.5));
}

static void propriedade32(Display* x, RROutput saida, const char* nome, uint32_t valor) {
    long v = (long)valor;
    Atom atomo = XInternAtom(x, nome, False);
    XRRChangeOutputProperty(x, saida, atomo, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&v,
                            1);
}

/* A 128-byte EDID block with our vendor, product, serial and size, so that
 * tools reading EDID see the display as ours. */
static void edid(const QRVLDescritor* d, unsigned char b[128]) {
    memset(b, 0, 128);
    static const unsigned char cabecalho[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    memcpy(b, cabecalho, 8);
    b[8] = (unsigned char)(d->vendor >> 8);
    b[9] = (unsigned char)d->vendor;
    b[10] = (unsigned char)d->produto;
    b[11] = (unsigned char)(d->produto >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = (unsigned char)(d->serial >> (8 * i));
    b[17] = 36;
    b[18] = 1;
    b[19] = 4;
    b[20] = 0x80;
    b[21] = (unsigned char)(d->mmL / 10 > 255 ? 255 : d->mmL / 10);
    b[22] = (unsigned char)(d->mmA / 10 > 255 ? 255 : d->mmA / 10);
    b[23] = 120;
    b[24] = 0x06;
    for (int i = 38; i < 54; ++i)
        b[i] = 1;
    /* Descriptor 1: the product name; 2-4: unused. */
    static const char nome[13] = {'Q', 'u', 'o', 'r', 'v', 'e', 'l', 'i', 'n', 'e', '\n', ' ', ' '};
    b[54 + 3] = 0xFC;
    memcpy(b + 54 + 5, nome, 13);
    for (int k = 1; k < 4; ++k)
        b[54 + 18 * k + 3] = 0x10;
    unsigned soma = 0;
    for (int i = 0; i < 127; ++i)
        soma += b[i];
    b[127] = (unsigned char)((256 - soma % 256) % 256);
}

static void rotular(QRVLDisplay* v) {
    Display* x = v->d.x;
    propriedade32(x, v->saida, QRVL_PROP_VENDOR, v->d.vendor);
    propriedade32(x, v->saida, QRVL_PROP_PRODUTO, v->d.produto);
    propriedade32(x, v->saida, QRVL_PROP_SERIAL, v->d.serial);
    XRRChangeOutputProperty(x, v->saida, XInternAtom(x, QRVL_PROP_NOME, False),
                            XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                            (const unsigned char*)v->d.nome, (int)strlen(v->d.nome));
    unsigned char bloco[128];
    edid(&v->d, bloco);
    XRRChangeOutputProperty(x, v->saida, XInternAtom(x, RR_PROPERTY_RANDR_EDID, False), XA_INTEGER,
                            8, PropModeReplace, bloco, 128);
}

static void tirarRotulos(QRVLDisplay* v) {
    Display* x = v->d.x;
    const char* nomes[] = {QRVL_PROP_VENDOR, QRVL_PROP_PRODUTO, QRVL_PROP_SERIAL, QRVL_PROP_NOME,
                           RR_PROPERTY_RANDR_EDID};
    for (size_t i = 0; i < sizeof nomes / sizeof nomes[0]; ++i) {
        Atom a = XInternAtom(x, nomes[i], True);
        if (a != None)
            XRRDeleteOutputProperty(x, v->saida, a);
    }
}

/* ---- the five functions ---------------------------------------------- */

bool QRVLVirtualDisplayDisponivel(Display* x) {
    if (!x || !randr12(x))
        return false;
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!r)
        return false;
    RROutput saida = None;
    RRCrtc crtc = None;
    const bool ok = saidaReserva(x, r, &saida, &crtc);
    XRRFreeScreenResources(r);
    return ok;
}

QRVLDescritor* QRVLCriarDescritor(Display* x, const char* nome, uint32_t vendor, uint32_t produto,
                                  uint32_t serial, uint32_t maxPixelsL, uint32_t maxPixelsA,
                                  void* fila, double mmL, double mmA) {
    (void)fila;
    if (!x || !nome || maxPixelsL == 0 || maxPixelsA == 0 || maxPixelsL > 8192 || maxPixelsA > 8192)
        return NULL;
    QRVLDescritor* d = calloc(1, sizeof *d);
    if (!d)
        return NULL;
    d->x = x;
    snprintf(d->nome, sizeof d->nome, "%s", nome);
    d->vendor = vendor;
    d->produto = produto;
    d->serial = serial;
    d->maxL = maxPixelsL;
    d->maxA = maxPixelsA;
    d->mmL = mmL;
    d->mmA = mmA;
    return d;
}

void QRVLLiberarDescritor(QRVLDescritor* descritor) {
    free(descritor);
}

QRVLDisplay* QRVLCriarDisplay(QRVLDescritor* descritor) {
    if (!descritor || !randr12(descritor->x))
        return NULL;
    Display* x = descritor->x;
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!r)
        return NULL;
    RROutput saida = None;
    RRCrtc crtc = None;
    const bool achou = saidaReserva(x, r, &saida, &crtc);
    XRRFreeScreenResources(r);
    if (!achou)
        return NULL;
    QRVLDisplay* v = calloc(1, sizeof *v);
    if (!v)
        return NULL;
    v->d = *descritor;
    v->saida = saida;
    v->crtc = crtc;
    QRVLCapturarErros(x);
    rotular(v);
    if (QRVLSoltarErros(x)) {
        QRVLCapturarErros(x);
        tirarRotulos(v);
        QRVLSoltarErros(x);
        free(v);
        return NULL;
    }
    return v;
}

bool QRVLAplicarModos(QRVLDisplay* v, uint32_t largura, uint32_t altura, double hz) {
    if (!v || v->modo != None || largura == 0 || altura == 0 || largura > v->d.maxL ||
        altura > v->d.maxA || !(hz > 0 && hz <= 480))
        return false;
    Display* x = v->d.x;
    struct libxcvt_mode_info* cvt =
        libxcvt_gen_mode_info((int)largura, (int)altura, (float)hz, true, false);
    if (!cvt)
        return false;
    char nome[96];
    snprintf(nome, sizeof nome, "QRVL-%u-%ux%u@%.0f", (unsigned)v->saida, largura, altura, hz);
    XRRModeInfo info;
    memset(&info, 0, sizeof info);
    /* CVT computes the visible width in 8-pixel cells; the mode keeps ours. */
    info.width = largura;
    info.height = altura;
    info.dotClock = (unsigned long)cvt->dot_clock * 1000UL;
    info.hSyncStart = cvt->hsync_start;
    info.hSyncEnd = cvt->hsync_end;
    info.hTotal = cvt->htotal;
    info.vSyncStart = cvt->vsync_start;
    info.vSyncEnd = cvt->vsync_end;
    info.vTotal = cvt->vtotal;
    info.modeFlags = (XRRModeFlags)cvt->mode_flags;
    info.name = nome;
    info.nameLength = (unsigned)strlen(nome);
    free(cvt);

    /* No server grab here or anywhere in this file: while one is held every
     * other client waits, and a grab held across a wait of ours (a lock,
     * another connection's round trip) freezes the whole desktop. Each step
     * is checked instead, and a failure undoes what came before it. */
    QRVLCapturarErros(x);
    Window raiz = DefaultRootWindow(x);
    RRMode modo = XRRCreateMode(x, raiz, &info);
    bool ok = !QRVLSoltarErros(x) && modo != None;
    XRRScreenResources* r = ok ? XRRGetScreenResourcesCurrent(x, raiz) : NULL;
    if (ok && r) {
        QRVLCapturarErros(x);
        XRRAddOutputMode(x, v->saida, modo);
        int l = 0, a = 0;
        extensao(x, r, v->crtc, &l, &a);
        const int novoL = l + (int)largura;
        const int novoA = a > (int)altura ? a : (int)altura;
        definirTamanhoDaTela(x, novoL, novoA);
        ok = !QRVLSoltarErros(x);
        if (ok) {
            XRRFreeScreenResources(r);
            r = XRRGetScreenResourcesCurrent(x, raiz);
            QRVLCapturarErros(x);
            const Status s = r ? XRRSetCrtcConfig(x, r, v->crtc, CurrentTime, l, 0, modo,
                                                  RR_Rotate_0, &v->saida, 1)
                               : BadImplementation;
            ok = !QRVLSoltarErros(x) && s == Success;
        }
    } else {
        ok = false;
    }
    if (r)
        XRRFreeScreenResources(r);
    if (ok) {
        v->modo = modo;
    } else if (modo != None) {
        QRVLCapturarErros(x);
        XRRDeleteOutputMode(x, v->saida, modo);
        XRRDestroyMode(x, modo);
        QRVLSoltarErros(x);
        XRRScreenResources* agora = XRRGetScreenResourcesCurrent(x, raiz);
        if (agora) {
            int l = 0, a = 0;
            extensao(x, agora, None, &l, &a);
            QRVLCapturarErros(x);
            definirTamanhoDaTela(x, l, a);
            QRVLSoltarErros(x);
            XRRFreeScreenResources(agora);
        }
    }
    XFlush(x);
    return ok;
}

uint32_t QRVLDisplayID(QRVLDisplay* v) {
    return v ? (uint32_t)v->saida : 0;
}

void QRVLLiberarDisplay(QRVLDisplay* v) {
    if (!v)
        return;
    Display* x = v->d.x;
    Window raiz = DefaultRootWindow(x);
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, raiz);
    if (r) {
        QRVLCapturarErros(x);
        XRRCrtcInfo* c = XRRGetCrtcInfo(x, r, v->crtc);
        /* Only our own CRTC: someone may have moved the output meanwhile. */
        if (c && c->noutput == 1 && c->outputs[0] == v->saida)
            XRRSetCrtcConfig(x, r, v->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, NULL, 0);
        if (c)
            XRRFreeCrtcInfo(c);
        QRVLSoltarErros(x);
        XRRFreeScreenResources(r);
    }
    QRVLCapturarErros(x);
    if (v->modo != None) {
        XRRDeleteOutputMode(x, v->saida, v->modo);
        XRRDestroyMode(x, v->modo);
    }
    tirarRotulos(v);
    if (v->modo != None) {
        /* The output was lit: marked as given back, the next display may
         * take it even where the driver keeps calling it connected. */
        long um = 1;
        XRRChangeOutputProperty(x, v->saida, XInternAtom(x, QRVL_PROP_DEVOLVIDA, False),
                                XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&um, 1);
    }
    QRVLSoltarErros(x);
    r = XRRGetScreenResourcesCurrent(x, raiz);
    if (r) {
        int l = 0, a = 0;
        extensao(x, r, None, &l, &a);
        QRVLCapturarErros(x);
        definirTamanhoDaTela(x, l, a);
        QRVLSoltarErros(x);
        XRRFreeScreenResources(r);
    }
    XFlush(x);
    free(v);
}

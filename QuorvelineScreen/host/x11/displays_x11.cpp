/*
 * Lists an X server's monitors over a connection opened and closed within the one call. Each
 * monitor's geometry comes from RandR, and its identity from the EDID property of its first
 * output. A failed connection or a RandR older than 1.5 yields an empty list.
 */
#include "QuorvelineScreen/host/x11/displays_x11.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace quorveline {

namespace {

// Manufacturer, product and serial from bytes 8–15 of an EDID block.
void lerEdid(Display* d, RROutput output, DisplayDoRelatorio& out) {
    // True means the atom is not created: if nobody has interned it, no output can have the
    // property and the identity fields stay untouched.
    Atom edid = XInternAtom(d, RR_PROPERTY_RANDR_EDID, True);
    if (edid == None)
        return;
    unsigned char* dados = nullptr;
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    // The length is in 32-bit units, so 32 asks for 128 bytes. With format 8, n counts bytes, and
    // 16 are needed because index 15 is read.
    if (XRRGetOutputProperty(d, output, edid, 0, 32, False, False, AnyPropertyType, &tipo, &formato,
                             &n, &resto, &dados) == Success &&
        formato == 8 && n >= 16) {
        // The manufacturer is stored high byte first, the product and serial low byte first:
        // product bytes 34 12 (hex) become 0x1234.
        out.vendor = (static_cast<std::uint32_t>(dados[8]) << 8) | dados[9];
        out.product = dados[10] | (static_cast<std::uint32_t>(dados[11]) << 8);
        out.serial = dados[12] | (static_cast<std::uint32_t>(dados[13]) << 8) |
                     (static_cast<std::uint32_t>(dados[14]) << 16) |
                     (static_cast<std::uint32_t>(dados[15]) << 24);
    }
    // Xlib may hand over a buffer even when the format or length was refused, so it is freed
    // outside the check.
    if (dados)
        XFree(dados);
}

}  // namespace

std::vector<DisplayDoRelatorio> displaysDoX11(const std::string& nome) {
    std::vector<DisplayDoRelatorio> lista;
    Display* d = abrirConexaoX11(nome.c_str());
    if (!d)
        return lista;
    int evento = 0, erro = 0, maior = 0, menor = 0;
    if (XRRQueryExtension(d, &evento, &erro) && XRRQueryVersion(d, &maior, &menor) &&
        (maior > 1 || (maior == 1 && menor >= 5))) {
        int n = 0;
        XRRMonitorInfo* monitores = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
        for (int i = 0; i < n && i < 64; ++i) {
            const auto& m = monitores[i];
            DisplayDoRelatorio r;
            // The id is the position in this list, not an X identifier.
            r.id = static_cast<std::uint32_t>(i);
            r.principal = m.primary;
            r.x = m.x;
            r.y = m.y;
            r.largura = m.width;
            r.altura = m.height;
            r.modo = m.width > 0 ? std::to_string(m.width) + "x" + std::to_string(m.height) + "@1.0"
                                 : "nil";
            if (m.noutput > 0)
                lerEdid(d, m.outputs[0], r);
            lista.push_back(r);
        }
        if (monitores)
            XRRFreeMonitors(monitores);
    }
    fecharConexaoX11(d);
    return lista;
}

}  // namespace quorveline

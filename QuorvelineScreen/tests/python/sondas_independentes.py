#!/usr/bin/python3
"""Checks the self-test from outside with other tools.

  annexb SONDAS: the CODEC_CONFIGs and FRAMEs the simulated tablet received,
    saved as Annex-B, decode frame for frame in ffprobe with the key flags as
    sent, and ffmpeg's trace_headers shows max_num_reorder_frames 0.
  tls SONDAS: `openssl s_client -tls1_3` to the self-test's listener is
    refused without a client certificate and with one that is not the pinned
    one, and accepted with the pinned one.
"""
import hashlib
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile


def falhar(texto):
    print("FALHOU: " + texto)
    sys.exit(1)


def caso_annexb(sondas, pasta):
    fluxo = os.path.join(pasta, "fluxo.h264")
    # Frames the host drops on a loaded machine are counted, not a failure;
    # the deadlines are safety nets.
    r = subprocess.run([sondas, "autoteste", "60", "640", "360", "120", "--annexb", fluxo,
                        "--descartes-contados"], capture_output=True, text=True, timeout=150)
    print(r.stdout.strip())
    if r.returncode != 0:
        falhar("o autoteste falhou: " + r.stdout + r.stderr)
    with open(fluxo + ".chaves") as f:
        chaves = [int(l) for l in f.read().split()]
    # Every FRAME the tablet handled is in the recording, however many the host
    # dropped on the way: the self-test itself asks for at least 60.
    m = re.search(r"\bquadros=(\d+)", r.stdout)
    if not m:
        falhar("o autoteste nao disse quantos quadros: " + r.stdout)
    if len(chaves) != int(m.group(1)) or not chaves:
        falhar("o tablet gravou %d FRAMEs de %s" % (len(chaves), m.group(1)))

    p = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_frames", "-of", "json",
                        fluxo], capture_output=True, text=True, timeout=60)
    if p.returncode != 0 or p.stderr.strip():
        falhar("ffprobe reclamou: " + p.stderr)
    quadros = [q for q in json.loads(p.stdout)["frames"] if q.get("media_type") == "video"]
    if len(quadros) != len(chaves):
        falhar("ffprobe decodificou %d quadros de %d" % (len(quadros), len(chaves)))
    marcas = [int(q["key_frame"]) for q in quadros]
    if marcas != chaves:
        falhar("key_frame do ffprobe %s difere do enviado %s" % (marcas, chaves))

    t = subprocess.run(["ffmpeg", "-hide_banner", "-v", "info", "-f", "h264", "-i", fluxo,
                        "-c:v", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
                       capture_output=True, text=True, timeout=60)
    valores = re.findall(r"max_num_reorder_frames\s+\S+\s*=\s*(\d+)", t.stderr)
    if not valores:
        falhar("trace_headers nao mostrou max_num_reorder_frames:\n" + t.stderr[-2000:])
    if any(v != "0" for v in valores):
        falhar("max_num_reorder_frames %s" % valores)
    print("annexb: %d quadros, %d key, max_num_reorder_frames=0 em %d SPS"
          % (len(chaves), sum(chaves), len(valores)))


def certificado(pasta, nome):
    chave = os.path.join(pasta, nome + ".key")
    cert = os.path.join(pasta, nome + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                    "/CN=" + nome, "-keyout", chave, "-out", cert],
                   check=True, capture_output=True)
    with open(cert) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return chave, cert, hashlib.sha256(der).hexdigest()


def caso_tls(sondas, pasta):
    chave_a, cert_a, fp_a = certificado(pasta, "fixado")
    chave_b, cert_b, _ = certificado(pasta, "outro")
    escuta = subprocess.Popen([sondas, "escuta", fp_a], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        primeira = escuta.stdout.readline().strip()
        m = re.fullmatch(r"escuta porta=(\d+)", primeira)
        if not m:
            falhar("a escuta nao disse a porta: %r" % primeira)
        porta = m.group(1)
        casos = [("sem certificado", [], "escuta recusada"),
                 ("certificado nao fixado", ["-cert", cert_b, "-key", chave_b], "escuta recusada"),
                 ("certificado fixado", ["-cert", cert_a, "-key", chave_a], "escuta aceita")]
        for nome, extra, esperado in casos:
            cliente = subprocess.Popen(
                ["openssl", "s_client", "-tls1_3", "-connect", "127.0.0.1:" + porta] + extra,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True)
            veredicto = escuta.stdout.readline().strip()
            try:
                saida, _ = cliente.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                cliente.kill()
                saida, _ = cliente.communicate()
            if veredicto != esperado:
                falhar("%s: a escuta disse %r em vez de %r\n%s" % (nome, veredicto, esperado,
                                                                   saida))
            if esperado == "escuta recusada" and "alert" not in saida:
                falhar("%s: o s_client nao recebeu alerta\n%s" % (nome, saida))
            if esperado == "escuta aceita" and "New, TLSv1.3" not in saida:
                falhar("%s: nao foi TLS 1.3\n%s" % (nome, saida))
            print("tls %s: %s" % (nome, veredicto))
    finally:
        escuta.stdin.close()
        try:
            escuta.wait(timeout=5)
        except subprocess.TimeoutExpired:
            escuta.kill()
            escuta.wait()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("annexb", "tls"):
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as pasta:
        if sys.argv[1] == "annexb":
            caso_annexb(sys.argv[2], pasta)
        else:
            caso_tls(sys.argv[2], pasta)
    print("ok " + sys.argv[1])


if __name__ == "__main__":
    main()

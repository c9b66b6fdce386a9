#!/usr/bin/python3
"""Runs quorveline-sondas' display, courtesy and touch probes against the X
server in $DISPLAY (scripts/with-xorg-dummy) and checks them from outside:
the probe's monitor in `xrandr --listmonitors` during the run and not after,
the pointer where it was before (`xdotool getmouselocation`), the printed
lines and the exit status.

Usage: sondas_xorg.py CASO SONDAS [CAPTURA.png]
  CASO: display | cortesia | toque | sem-xtest | sem-shm
"""
import subprocess
import sys
import threading
import time


def monitores():
    saida = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True,
                           check=True).stdout
    return [l.split()[-1] for l in saida.splitlines()[1:] if l.strip()]


def ponteiro():
    return subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True,
                          check=True).stdout.strip()


def falhar(texto, linhas=()):
    for l in linhas:
        print("  | " + l)
    print("FALHOU: " + texto)
    sys.exit(1)


def rodar(sondas, args, ao_ler=None):
    """Runs the probe, handing each line to ao_ler(linha) as it arrives."""
    p = subprocess.Popen([sondas] + args, stdout=subprocess.PIPE, text=True)
    linhas = []
    try:
        for linha in p.stdout:
            linha = linha.rstrip("\n")
            linhas.append(linha)
            print("  " + linha, flush=True)
            if ao_ler:
                ao_ler(linha)
        status = p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return status, linhas


def caso_display(sondas, sem_shm=False):
    antes = monitores()
    durante = []

    def ao_ler(linha):
        if linha.startswith("sonda online"):
            durante.extend(monitores())

    status, linhas = rodar(sondas, ["display", "1920", "1200", "60"], ao_ler)
    depois = monitores()
    esperado = "sonda ok resultado=" + ("sem-sck" if sem_shm else "1x")
    if not linhas or linhas[-1] != esperado:
        falhar("a ultima linha nao e %r" % esperado, linhas)
    if status != 0:
        falhar("status %d" % status, linhas)
    if len(durante) != len(antes) + 1 or not set(antes) < set(durante):
        falhar("xrandr nao mostrou o monitor da sonda: antes=%s durante=%s" % (antes, durante))
    if depois != antes:
        falhar("o monitor da sonda ficou: antes=%s depois=%s" % (antes, depois))
    if sem_shm and "aviso sem permissao de Gravacao de Tela: etapa do SCK pulada" not in linhas:
        falhar("sem MIT-SHM a etapa de captura nao foi pulada", linhas)
    if sem_shm:
        return
    # A smaller stream gets a display scaled up to 1920 wide; its capture at
    # the stream's size fills the stream's share of it.
    status, linhas = rodar(sondas, ["display", "1280", "800", "60"])
    if "sonda ampliado pixels=1920x1200 fluxo=1280x800" not in linhas:
        falhar("1280x800 nao foi ampliado", linhas)
    if "captura escala=1.0 conteudo=0.667" not in linhas:
        falhar("a captura de 1280x800 nao veio na escala esperada", linhas)
    if linhas[-1] != "sonda ok resultado=1x" or status != 0:
        falhar("status %d" % status, linhas)
    if monitores() != antes:
        falhar("o monitor da sonda ficou")


def caso_cortesia(sondas):
    antes = monitores()
    status, linhas = rodar(sondas, ["display", "1920", "1200", "60", "cortesia"])
    depois = monitores()
    if not any("reatada=true mesmo-display=true aberturas=1" in l for l in linhas):
        falhar("a reatada nao foi como esperado", linhas)
    if not linhas or linhas[-1] != "sonda ok cortesia" or status != 0:
        falhar("status %d" % status, linhas)
    if depois != antes:
        falhar("o monitor da sonda ficou: antes=%s depois=%s" % (antes, depois))


def caso_toque(sondas, captura=None):
    antes = ponteiro()
    monitores_antes = monitores()
    capturas = []

    def capturar():
        # Half-way through the clicks: some targets green, the rest orange.
        time.sleep(1.5)
        subprocess.run(["import", "-window", "root", captura], check=False)
        capturas.append(captura)

    def ao_ler(linha):
        if captura and linha.startswith("sonda toque cursor-apos-mover"):
            threading.Thread(target=capturar, daemon=True).start()

    status, linhas = rodar(sondas, ["toque"], ao_ler)
    depois = ponteiro()
    if not any("acertos=100/100 fora=0" in l for l in linhas):
        falhar("os cliques nao chegaram todos", linhas)
    if not linhas or linhas[-1] != "sonda ok toque" or status != 0:
        falhar("status %d" % status, linhas)
    if antes != depois:
        falhar("o ponteiro nao voltou: antes=%r depois=%r" % (antes, depois))
    if monitores() != monitores_antes:
        falhar("o monitor da sonda ficou")


def caso_sem_xtest(sondas):
    status, linhas = rodar(sondas, ["toque"])
    if len(linhas) != 1 or not linhas[0].startswith("sonda toque PULADA"):
        falhar("sem XTEST a sonda nao pulou", linhas)
    if status != 3:
        falhar("status %d em vez de 3" % status, linhas)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    caso, sondas = sys.argv[1], sys.argv[2]
    captura = sys.argv[3] if len(sys.argv) > 3 else None
    if caso == "display":
        caso_display(sondas)
    elif caso == "sem-shm":
        caso_display(sondas, sem_shm=True)
    elif caso == "cortesia":
        caso_cortesia(sondas)
    elif caso == "toque":
        caso_toque(sondas, captura)
    elif caso == "sem-xtest":
        caso_sem_xtest(sondas)
    else:
        print(__doc__)
        sys.exit(2)
    print("ok " + caso)


if __name__ == "__main__":
    main()

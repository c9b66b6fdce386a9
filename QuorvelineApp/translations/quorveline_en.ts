<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>WindowScenes</name>
    <message>
        <source>Parear aparelho</source>
        <translation>Pair a device</translation>
    </message>
    <message>
        <source>Transferências</source>
        <translation>Transfers</translation>
    </message>
    <message>
        <source>Espelhamento</source>
        <translation>Mirroring</translation>
    </message>
    <message>
        <source>Sobre o Quorveline</source>
        <translation>About Quorveline</translation>
    </message>
    <message>
        <source>Ajustes</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Organizar aparelhos</source>
        <translation>Arrange devices</translation>
    </message>
    <message>
        <source>Novidades</source>
        <translation>What's New</translation>
    </message>
    <message>
        <source>Pedido de pareamento</source>
        <translation>Pairing request</translation>
    </message>
    <message>
        <source>Pareamento</source>
        <translation>Pairing</translation>
    </message>
    <message>
        <source>Arquivos recebidos</source>
        <translation>Incoming files</translation>
    </message>
    <message>
        <source>Quick Share</source>
        <translation>Quick Share</translation>
    </message>
    <message>
        <source>Preparar o monitor</source>
        <translation>Set up the display</translation>
    </message>
    <message>
        <source>Monitor do Mac</source>
        <translation>Extra display</translation>
    </message>
    <message>
        <source>Tablet no cabo</source>
        <translation>Tablet on the cable</translation>
    </message>
</context>
<context>
    <name>StatusItem</name>
    <message>
        <source>Sair</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>NovidadesView</name>
    <message>
        <source>Novidades da versão %1</source>
        <translation>What's new in version %1</translation>
    </message>
    <message>
        <source>Ver todas as novidades</source>
        <translation>See all release notes</translation>
    </message>
    <message>
        <source>Entendi</source>
        <translation>Got it</translation>
    </message>
</context>
<context>
    <name>AboutView</name>
    <message>
        <source>Versão %1 (%2)</source>
        <translation>Version %1 (%2)</translation>
    </message>
    <message>
        <source>Software de terceiros</source>
        <translation>Third-party software</translation>
    </message>
    <message>
        <source>O Quorveline usa estas bibliotecas de código aberto, cada uma sob a própria licença:</source>
        <translation>Quorveline uses these open-source libraries, each under its own licence:</translation>
    </message>
    <message>
        <source>Precisa do texto completo de alguma delas? Peça em %1.</source>
        <translation>Need the full text of any of them? Ask at %1.</translation>
    </message>
    <message>
        <source>Como instalar e usar</source>
        <translation>How to install and use</translation>
    </message>
    <message>
        <source>Termos de uso</source>
        <translation>Terms of use</translation>
    </message>
    <message>
        <source>Privacidade</source>
        <translation>Privacy</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>Quorveline</name>
    <message>
        <source>Sem espelhamento</source>
        <translation>No mirroring</translation>
    </message>
    <message>
        <source>Esperando o aparelho autorizar</source>
        <translation>Waiting for the device to allow it</translation>
    </message>
    <message>
        <source>Estabelecendo a conexão de vídeo</source>
        <translation>Setting up the video connection</translation>
    </message>
    <message>
        <source>Ao vivo</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>A tela do aparelho está apagada.</source>
        <translation>The device's screen is off.</translation>
    </message>
    <message>
        <source>O aparelho recusou o espelhamento.</source>
        <translation>The device declined mirroring.</translation>
    </message>
    <message>
        <source>O aparelho recusou o uso da câmera.</source>
        <translation>The device declined to share its camera.</translation>
    </message>
    <message>
        <source>A captura de tela não foi autorizada no aparelho.</source>
        <translation>Screen capture was not allowed on the device.</translation>
    </message>
    <message>
        <source>A câmera não foi autorizada no aparelho. Se ele não perguntou, libere em Configurações &gt; Apps &gt; Quorveline &gt; Permissões.</source>
        <translation>The camera was not allowed on the device. If it did not ask, allow it in Settings &gt; Apps &gt; Quorveline &gt; Permissions.</translation>
    </message>
    <message>
        <source>Este aparelho não sabe espelhar a tela.</source>
        <translation>This device cannot mirror its screen.</translation>
    </message>
    <message>
        <source>Este aparelho não sabe mandar a câmera.</source>
        <translation>This device cannot send its camera.</translation>
    </message>
    <message>
        <source>Já existe um espelhamento em andamento.</source>
        <translation>A mirror is already running.</translation>
    </message>
    <message>
        <source>O Android encerrou o espelhamento quando a tela bloqueou. Desbloqueie o aparelho e clique em Espelhar.</source>
        <translation>Android ended the mirror when the screen locked. Unlock the device and click Mirror.</translation>
    </message>
    <message>
        <source>Espelhamento encerrado.</source>
        <translation>Mirroring ended.</translation>
    </message>
    <message>
        <source>A captura foi encerrada pelo sistema do aparelho.</source>
        <translation>The device's system ended the capture.</translation>
    </message>
    <message>
        <source>A conexão caiu.</source>
        <translation>The connection dropped.</translation>
    </message>
    <message>
        <source>O espelhamento falhou.</source>
        <translation>Mirroring failed.</translation>
    </message>
    <message>
        <source>Somente visualização</source>
        <translation>View only</translation>
    </message>
    <message>
        <source>Esperando o aparelho autorizar o controle</source>
        <translation>Waiting for the device to allow control</translation>
    </message>
    <message>
        <source>Controle ativo — clique e digite na janela</source>
        <translation>Control active — click and type in the window</translation>
    </message>
    <message>
        <source>O aparelho recusou o controle.</source>
        <translation>The device declined control.</translation>
    </message>
    <message>
        <source>O serviço de acessibilidade não está ligado no aparelho. Ative em Configurações › Acessibilidade › Quorveline.</source>
        <translation>The accessibility service is off on the device. Turn it on in Settings › Accessibility › Quorveline.</translation>
    </message>
    <message>
        <source>O controle exige espelhamento ativo.</source>
        <translation>Control needs a running mirror.</translation>
    </message>
    <message>
        <source>O controle só funciona na rede local.</source>
        <translation>Control only works on the local network.</translation>
    </message>
    <message>
        <source>Este aparelho não aceita controle remoto agora.</source>
        <translation>This device does not accept remote control now.</translation>
    </message>
    <message>
        <source>Controle encerrado.</source>
        <translation>Control ended.</translation>
    </message>
    <message>
        <source>O espelhamento acabou, e o controle caiu junto.</source>
        <translation>The mirror ended, and control with it.</translation>
    </message>
    <message>
        <source>O serviço de acessibilidade foi desligado no aparelho.</source>
        <translation>The accessibility service was turned off on the device.</translation>
    </message>
    <message>
        <source>Eventos demais em pouco tempo; o aparelho cortou.</source>
        <translation>Too many events too fast; the device cut them off.</translation>
    </message>
    <message>
        <source>O controle falhou.</source>
        <translation>Control failed.</translation>
    </message>
    <message>
        <source>Nenhum aparelho conectado</source>
        <translation>No device connected</translation>
    </message>
    <message>
        <source>Nenhum Android conectado</source>
        <translation>No Android device connected</translation>
    </message>
    <message>
        <source>Só o Android manda a tela e a câmera; computador e iPhone não.</source>
        <translation>Only Android sends its screen and camera; computers and iPhones do not.</translation>
    </message>
    <message>
        <source>Qual aparelho?</source>
        <translation>Which device?</translation>
    </message>
    <message>
        <source>o aparelho saiu da rede</source>
        <translation>the device left the network</translation>
    </message>
    <message>
        <source>A conexão de vídeo com o aparelho caiu.</source>
        <translation>The video connection with the device dropped.</translation>
    </message>
    <message>
        <source>A conexão de vídeo com o aparelho não se estabeleceu.</source>
        <translation>The video connection with the device could not be set up.</translation>
    </message>
    <message>
        <source>Autorize no aparelho — ele vai pedir para usar a câmera.</source>
        <translation>Allow it on the device — it will ask to use the camera.</translation>
    </message>
    <message>
        <source>Autorize no aparelho — o Android pede a captura no próprio sistema.</source>
        <translation>Allow it on the device — Android asks for the capture itself.</translation>
    </message>
    <message>
        <source>aguardando...</source>
        <translation>waiting...</translation>
    </message>
    <message>
        <source>Só ver</source>
        <translation>View only</translation>
    </message>
    <message>
        <source>Controlar</source>
        <translation>Control</translation>
    </message>
    <message>
        <source>Parar</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Usar a câmera</source>
        <translation>Use the camera</translation>
    </message>
    <message>
        <source>Espelhar</source>
        <translation>Mirror</translation>
    </message>
    <message>
        <source>Aparelho</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Escolher...</source>
        <translation>Choose...</translation>
    </message>
</context>
</TS>

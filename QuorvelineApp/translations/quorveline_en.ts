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
        <source>Monitor do computador</source>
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
    <message>
        <source>no estilo da MIT</source>
        <translation>MIT-style</translation>
    </message>
    <message>
        <source>por isso o Quorveline como um todo é distribuído sob a GPL</source>
        <translation>so Quorveline as a whole is distributed under the GPL</translation>
    </message>
    <message>
        <source>como o Debian a compila</source>
        <translation>as Debian builds it</translation>
    </message>
    <message>
        <source>a libstdc++ com a exceção de runtime do GCC</source>
        <translation>libstdc++ with the GCC runtime exception</translation>
    </message>
</context>
<context>
    <name>Quorveline</name>
    <message>
        <source>Este computador</source>
        <translation>This computer</translation>
    </message>
    <message>
        <source>Idioma</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Quorveline: envio recusado</source>
        <translation>Quorveline: send refused</translation>
    </message>
    <message>
        <source>São %1 arquivos, e o Quorveline envia no máximo %2 de uma vez. Escolha menos arquivos e tente de novo.</source>
        <translation>That is %1 files, and Quorveline sends at most %2 at a time. Choose fewer files and try again.</translation>
    </message>
    <message>
        <source>Área de transferência</source>
        <translation>Clipboard</translation>
    </message>
    <message>
        <source>Arrastar entre telas</source>
        <translation>Drag between screens</translation>
    </message>
    <message>
        <source>Aparelhos pareados</source>
        <translation>Paired devices</translation>
    </message>
    <message>
        <source>Identidade</source>
        <translation>Identity</translation>
    </message>
    <message>
        <source>Na rede agora</source>
        <translation>On the network now</translation>
    </message>
    <message>
        <source>Nenhum. Use &quot;Parear aparelho&quot; no menu.</source>
        <translation>None. Use &quot;Pair a device&quot; in the menu.</translation>
    </message>
    <message>
        <source>Esquecer</source>
        <translation>Forget</translation>
    </message>
    <message>
        <source>Remove a confiança neste aparelho. Para voltar a usá-lo será preciso parear de novo.</source>
        <translation>Removes the trust in this device. To use it again you will have to pair again.</translation>
    </message>
    <message>
        <source>Código</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>Impressão digital</source>
        <translation>Fingerprint</translation>
    </message>
    <message>
        <source>A credencial TLS está em memória e a chave num arquivo só seu, porque esta build não usa um chaveiro do sistema. Funciona, mas um chaveiro guardaria a chave melhor.</source>
        <translation>The TLS credential is in memory and its key in a file only you can read, because this build does not use a system keyring. It works, but a keyring would keep the key better.</translation>
    </message>
    <message>
        <source>Nenhum aparelho encontrado.</source>
        <translation>No device found.</translation>
    </message>
    <message>
        <source>versão v%1</source>
        <translation>version v%1</translation>
    </message>
    <message>
        <source>pareado</source>
        <translation>paired</translation>
    </message>
    <message>
        <source>Parear</source>
        <translation>Pair</translation>
    </message>
    <message>
        <source>Pede pareamento. Os dois computadores mostram um código de seis dígitos para conferir.</source>
        <translation>Asks to pair. Both computers show a six-digit code to compare.</translation>
    </message>
    <message>
        <source>Área de transferência universal</source>
        <translation>Universal clipboard</translation>
    </message>
    <message>
        <source>Por aparelho</source>
        <translation>Per device</translation>
    </message>
    <message>
        <source>Desligado para um aparelho, nada vai nem vem dele, nem pelo botão.</source>
        <translation>Off for a device: nothing goes to it or comes from it, not even with the button.</translation>
    </message>
    <message>
        <source>Atalho Ctrl+Alt+Super+C envia a área de transferência</source>
        <translation>Shortcut Ctrl+Alt+Super+C sends the clipboard</translation>
    </message>
    <message>
        <source>Vai para o único aparelho conectado ou para o último escolhido no menu. Funciona com o menu fechado.</source>
        <translation>Goes to the only connected device or to the last one chosen in the menu. Works with the menu closed.</translation>
    </message>
    <message>
        <source>O que você copia aqui vai para todos os aparelhos conectados, e o que eles copiam chega aqui.</source>
        <translation>What you copy here goes to every connected device, and what they copy arrives here.</translation>
    </message>
    <message>
        <source>Universal desligada: nada sai sozinho; o botão Enviar área de transferência continua valendo.</source>
        <translation>Universal off: nothing leaves by itself; the Send clipboard button still works.</translation>
    </message>
    <message>
        <source>Idioma do sistema</source>
        <translation>System language</translation>
    </message>
    <message>
        <source>O novo idioma vale quando o Quorveline reiniciar.</source>
        <translation>The new language applies when Quorveline restarts.</translation>
    </message>
    <message>
        <source>Reiniciar agora</source>
        <translation>Restart now</translation>
    </message>
    <message>
        <source>Reiniciar agora interrompe o que está em andamento.</source>
        <translation>Restarting now interrupts what is in progress.</translation>
    </message>
    <message>
        <source>Não consegui reabrir sozinho. Feche e abra o Quorveline.</source>
        <translation>Could not reopen by itself. Quit and open Quorveline.</translation>
    </message>
    <message>
        <source>não definida</source>
        <translation>not set</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>É o nome que aparece no aparelho.</source>
        <translation>The name the device shows.</translation>
    </message>
    <message>
        <source>Recebidos em</source>
        <translation>Received into</translation>
    </message>
    <message>
        <source>Escolher...</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>Aceitar arquivos sem perguntar</source>
        <translation>Accept files without asking</translation>
    </message>
    <message>
        <source>Vale só para aparelhos já pareados. Parear continua exigindo confirmação.</source>
        <translation>Only for devices already paired. Pairing still asks for confirmation.</translation>
    </message>
    <message>
        <source>Abrir o gerenciador de arquivos no arquivo recebido</source>
        <translation>Show each received file in the file manager</translation>
    </message>
    <message>
        <source>Uma janela por transferência, com o arquivo já selecionado.</source>
        <translation>One window per transfer, with the file already selected.</translation>
    </message>
    <message>
        <source>Enviar do gerenciador de arquivos</source>
        <translation>Send from the file manager</translation>
    </message>
    <message>
        <source>Clique com o botão direito em qualquer arquivo e escolha Abrir com › Enviar pelo Quorveline.</source>
        <translation>Right-click any file and choose Open With › Send with Quorveline.</translation>
    </message>
    <message>
        <source>Encoste o celular ao lado do computador e arraste uma foto até a borda dele: ela atravessa para a tela do computador. Daqui para lá, solte o arquivo encostado na borda do conjunto de telas que fica do lado do aparelho; com um monitor no caminho, na borda de fora do monitor.</source>
        <translation>Put the phone beside the computer and drag a photo to its edge: it crosses to the computer&apos;s screen. The other way, drop the file against the edge of the screens on the device&apos;s side; with a monitor in the way, on the monitor&apos;s outer edge.</translation>
    </message>
    <message>
        <source>Em Organizar aparelhos você diz em que borda fica cada um, e em que ponto dela.</source>
        <translation>In Arrange devices you say which edge each one is on, and where along it.</translation>
    </message>
    <message>
        <source>Organizar aparelhos…</source>
        <translation>Arrange devices…</translation>
    </message>
    <message>
        <source>Nenhum aparelho que arraste com este computador.</source>
        <translation>No device drags with this computer.</translation>
    </message>
    <message>
        <source>Nenhum aparelho pareado.</source>
        <translation>No paired device.</translation>
    </message>
    <message>
        <source>Use um tablet ou celular Android como monitor deste computador, pelo cabo ou pelo Wi-Fi.</source>
        <translation>Use an Android tablet or phone as a display of this computer, over the cable or Wi-Fi.</translation>
    </message>
    <message>
        <source>O toque no tablet controla o computador</source>
        <translation>Touch on the tablet controls the computer</translation>
    </message>
    <message>
        <source>Tablets</source>
        <translation>Tablets</translation>
    </message>
    <message>
        <source>Aparelhos que não perguntam mais no cabo</source>
        <translation>Devices that no longer ask on the cable</translation>
    </message>
    <message>
        <source>Gerar diagnóstico do monitor</source>
        <translation>Create display diagnostics</translation>
    </message>
    <message>
        <source>Estender</source>
        <translation>Extend</translation>
    </message>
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
        <source>A câmera não foi autorizada no aparelho. Se ele não perguntou, libere em Configurações > Apps > Quorveline > Permissões.</source>
        <translation>The camera was not allowed on the device. If it did not ask, allow it in Settings > Apps > Quorveline > Permissions.</translation>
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
        <source>Modo</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Abrir sozinho quando o tablet for ligado no cabo</source>
        <translation>Open by itself when the tablet is plugged in</translation>
    </message>
    <message>
        <source>Esquecer este cabo</source>
        <translation>Forget this cable</translation>
    </message>
    <message>
        <source>O próximo plugue volta a perguntar se este tablet pode ser monitor.</source>
        <translation>The next plug-in asks again whether this tablet may be a display.</translation>
    </message>
    <message>
        <source>Voltar a perguntar</source>
        <translation>Ask again</translation>
    </message>
    <message>
        <source>Receber de qualquer Android</source>
        <translation>Receive from any Android</translation>
    </message>
    <message>
        <source>Aparece na folha de compartilhamento nativa do Android, sem instalar nada do outro lado. Cada envio pede sua confirmação aqui.</source>
        <translation>Shows in Android&apos;s own share sheet, with nothing to install on the other side. Each transfer asks for your confirmation here.</translation>
    </message>
    <message>
        <source>Enquanto ligado, qualquer Android na mesma rede enxerga este computador — não há pareamento. Os arquivos vão para a pasta Downloads.</source>
        <translation>While on, any Android on the same network sees this computer — there is no pairing. Files go to the Downloads folder.</translation>
    </message>
    <message>
        <source>Disponível</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>Abrir Ajustes</source>
        <translation>Open Settings</translation>
    </message>
    <message>
        <source>Cópia da tela</source>
        <translation>Screen copy</translation>
    </message>
    <message>
        <source>Toque move o cursor</source>
        <translation>Touch moves the pointer</translation>
    </message>
    <message>
        <source>Acessório USB (só pelo cabo)</source>
        <translation>USB accessory (cable only)</translation>
    </message>
    <message>
        <source>Para mostrar a imagem no tablet. Sem ela, nada aparece.</source>
        <translation>To show the picture on the tablet. Without it, nothing appears.</translation>
    </message>
    <message>
        <source>Mostrar no gerenciador de arquivos</source>
        <translation>Show in the file manager</translation>
    </message>
    <message>
        <source>%1 arquivos salvos</source>
        <translation>%1 files saved</translation>
    </message>
    <message>
        <source>Para o toque no tablet mover o cursor e clicar. Sem ela, a imagem aparece, mas o toque não faz nada.</source>
        <translation>For touch on the tablet to move the pointer and click. Without it, the picture appears, but touch does nothing.</translation>
    </message>
    <message>
        <source>O sistema pode perguntar duas vezes se o acessório pode se conectar. Clique em Permitir nas duas.</source>
        <translation>The system may ask twice whether the accessory may connect. Click Allow both times.</translation>
    </message>
    <message>
        <source>Aparelho</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>%1 aparelhos</source>
        <translation>%1 devices</translation>
    </message>
    <message>
        <source>%1 aparelhos conectados</source>
        <translation>%1 devices connected</translation>
    </message>
    <message>
        <source>%1 aparelhos sem borda</source>
        <translation>%1 devices without an edge</translation>
    </message>
    <message>
        <source>%1 arquivos</source>
        <translation>%1 files</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1 copiou</source>
        <translation>%1 copied</translation>
    </message>
    <message>
        <source>%1 de %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>%1 está ocupado agora</source>
        <translation>%1 is busy right now</translation>
    </message>
    <message>
        <source>%1 ligado no cabo. Usar este tablet como monitor?</source>
        <translation>%1 is plugged in. Use this tablet as a display?</translation>
    </message>
    <message>
        <source>%1 pediu para ser monitor e não foi conectado. Desconecte o monitor atual para usar outro tablet.</source>
        <translation>%1 asked to be a display and was not connected. Disconnect the current display to use another tablet.</translation>
    </message>
    <message>
        <source>Arquivos oferecidos</source>
        <translation>Offered files</translation>
    </message>
    <message>
        <source>%1 quer enviar %2 arquivos — %3</source>
        <translation>%1 wants to send %2 files — %3</translation>
    </message>
    <message>
        <source>%1 quer enviar 1 arquivo — %2</source>
        <translation>%1 wants to send 1 file — %2</translation>
    </message>
    <message>
        <source>%1 quer enviar um link</source>
        <translation>%1 wants to send a link</translation>
    </message>
    <message>
        <source>%1 quer enviar um link: %2</source>
        <translation>%1 wants to send a link: %2</translation>
    </message>
    <message>
        <source>%1 quer espelhar a tela principal deste computador</source>
        <translation>%1 wants to mirror the main screen of this computer</translation>
    </message>
    <message>
        <source>%1 quer ser monitor deste computador</source>
        <translation>%1 wants to be a display of this computer</translation>
    </message>
    <message>
        <source>%1 recusou o convite</source>
        <translation>%1 declined the invitation</translation>
    </message>
    <message>
        <source>%1 · arrasto desligado</source>
        <translation>%1 · dragging off</translation>
    </message>
    <message>
        <source>%1 · desconectado</source>
        <translation>%1 · disconnected</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>%1, na borda da direita. Arraste para mudar de lugar.</source>
        <translation>%1, on the right edge. Drag to move it.</translation>
    </message>
    <message>
        <source>%1, na borda da esquerda. Arraste para mudar de lugar.</source>
        <translation>%1, on the left edge. Drag to move it.</translation>
    </message>
    <message>
        <source>%1, na borda de baixo. Arraste para mudar de lugar.</source>
        <translation>%1, on the bottom edge. Drag to move it.</translation>
    </message>
    <message>
        <source>%1, na borda de cima. Arraste para mudar de lugar.</source>
        <translation>%1, on the top edge. Drag to move it.</translation>
    </message>
    <message>
        <source>%1, sem borda. Arraste para mudar de lugar.</source>
        <translation>%1, without an edge. Drag to move it.</translation>
    </message>
    <message>
        <source>1 aparelho sem borda</source>
        <translation>1 device without an edge</translation>
    </message>
    <message>
        <source>1 arquivo</source>
        <translation>1 file</translation>
    </message>
    <message>
        <source>1 byte</source>
        <translation>1 byte</translation>
    </message>
    <message>
        <source>A cor acende a faixa da borda e o brilho do aparelho que está nela.</source>
        <translation>The colour lights the edge strip and the glow of the device on it.</translation>
    </message>
    <message>
        <source>Abrindo o Quorveline no tablet… Se ele perguntar, toque em Sempre abrir e OK</source>
        <translation>Opening Quorveline on the tablet… If it asks, tap Always open and OK</translation>
    </message>
    <message>
        <source>Abrir</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Abrir a pasta de recebidos</source>
        <translation>Open the received files folder</translation>
    </message>
    <message>
        <source>Agora não</source>
        <translation>Not now</translation>
    </message>
    <message>
        <source>Ajustes</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Ajustes de monitores não encontrados</source>
        <translation>Display settings not found</translation>
    </message>
    <message>
        <source>Ajustes · Arrastar entre telas</source>
        <translation>Settings · Drag between screens</translation>
    </message>
    <message>
        <source>Amarelo</source>
        <translation>Yellow</translation>
    </message>
    <message>
        <source>Aparelhos</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Arranjo dos aparelhos</source>
        <translation>Device arrangement</translation>
    </message>
    <message>
        <source>Arrastar para uma borda que já tem aparelho troca os dois de lugar. Ao longo da borda, o aparelho fica no ponto exato em que você o soltar: é por ali que a foto entra.</source>
        <translation>Dragging onto an edge that already has a device swaps the two. Along the edge, the device stays at the exact point where you drop it: that is where the photo comes in.</translation>
    </message>
    <message>
        <source>Arraste arquivos para cá</source>
        <translation>Drag files here</translation>
    </message>
    <message>
        <source>Arraste cada aparelho para o lado do computador onde ele fica na sua mesa. Cada borda leva a um aparelho: a foto que você arrastar até ela atravessa para ele, e o que vem dele entra por ela.</source>
        <translation>Drag each device to the side of the computer where it sits on your desk. Each edge leads to one device: a photo you drag to it crosses over to that device, and what comes from the device enters through it.</translation>
    </message>
    <message>
        <source>Arrasto desligado.</source>
        <translation>Dragging off.</translation>
    </message>
    <message>
        <source>As janelas voltam ao computador em 60 s.</source>
        <translation>The windows come back to the computer in 60 s.</translation>
    </message>
    <message>
        <source>Atualize o Quorveline no tablet para usar o monitor</source>
        <translation>Update Quorveline on the tablet to use it as a display</translation>
    </message>
    <message>
        <source>Autorizar</source>
        <translation>Authorize</translation>
    </message>
    <message>
        <source>Autorizar este aparelho?</source>
        <translation>Authorize this device?</translation>
    </message>
    <message>
        <source>Azul</source>
        <translation>Blue</translation>
    </message>
    <message>
        <source>Borda de %1</source>
        <translation>Edge of %1</translation>
    </message>
    <message>
        <source>Branco</source>
        <translation>White</translation>
    </message>
    <message>
        <source>Cada QR vale por 2 minutos, por segurança.</source>
        <translation>Each QR code is valid for 2 minutes, for safety.</translation>
    </message>
    <message>
        <source>Cada borda leva a um aparelho. Arrastar para uma borda ocupada troca os dois de lugar.</source>
        <translation>Each edge leads to one device. Dragging onto a taken edge swaps the two.</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Celular Android</source>
        <translation>Android phone</translation>
    </message>
    <message>
        <source>Clipboard</source>
        <translation>Clipboard</translation>
    </message>
    <message>
        <source>Clique para abrir</source>
        <translation>Click to open</translation>
    </message>
    <message>
        <source>Concluída</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Concluída — gravado como %1</source>
        <translation>Done — saved as %1</translation>
    </message>
    <message>
        <source>Conecte um aparelho para começar a enviar.</source>
        <translation>Connect a device to start sending.</translation>
    </message>
    <message>
        <source>Confere se o servidor X oferece a extensão MIT-SHM, por onde a tela é copiada. Se faltar, entre numa sessão Xorg e abra o Quorveline de novo.</source>
        <translation>Checks that the X server offers the MIT-SHM extension, through which the screen is copied. If it is missing, log in to an Xorg session and open Quorveline again.</translation>
    </message>
    <message>
        <source>Confere se o servidor X oferece a extensão XTEST, por onde o toque chega ao cursor. Se faltar, entre numa sessão Xorg, ou desligue o toque nos Ajustes e use só a imagem.</source>
        <translation>Checks that the X server offers the XTEST extension, through which touch reaches the pointer. If it is missing, log in to an Xorg session, or turn touch off in Settings and use the picture only.</translation>
    </message>
    <message>
        <source>Conferir de novo</source>
        <translation>Check again</translation>
    </message>
    <message>
        <source>Confira o código na tela do celular</source>
        <translation>Check the code on the phone’s screen</translation>
    </message>
    <message>
        <source>Confira que este código é exatamente o que aparece no aparelho. Se for diferente, recuse — pode haver alguém interceptando a rede.</source>
        <translation>Make sure this code is exactly what the device shows. If it differs, decline — someone may be intercepting the network.</translation>
    </message>
    <message>
        <source>Confira que o outro computador mostra estes mesmos seis dígitos antes de confirmar lá. Se forem diferentes, recuse — pode haver alguém interceptando a rede.</source>
        <translation>Make sure the other computer shows these same six digits before confirming there. If they differ, decline — someone may be intercepting the network.</translation>
    </message>
    <message>
        <source>Confira que o outro computador mostra estes mesmos seis dígitos. Se forem diferentes, recuse — pode haver alguém interceptando a rede.</source>
        <translation>Make sure the other computer shows these same six digits. If they differ, decline — someone may be intercepting the network.</translation>
    </message>
    <message>
        <source>Conteúdo: %1</source>
        <translation>Content: %1</translation>
    </message>
    <message>
        <source>Copiado</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Copiar caminho</source>
        <translation>Copy path</translation>
    </message>
    <message>
        <source>Copiar link</source>
        <translation>Copy link</translation>
    </message>
    <message>
        <source>Cor da borda</source>
        <translation>Edge colour</translation>
    </message>
    <message>
        <source>Cor de cada borda</source>
        <translation>Colour of each edge</translation>
    </message>
    <message>
        <source>Desbloqueie o tablet para continuar</source>
        <translation>Unlock the tablet to continue</translation>
    </message>
    <message>
        <source>Desconectado.</source>
        <translation>Disconnected.</translation>
    </message>
    <message>
        <source>Desconectar o monitor</source>
        <translation>Disconnect the display</translation>
    </message>
    <message>
        <source>Desfazer mudanças</source>
        <translation>Undo changes</translation>
    </message>
    <message>
        <source>Desligado para este aparelho em Ajustes</source>
        <translation>Turned off for this device in Settings</translation>
    </message>
    <message>
        <source>Direita</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>Ele vai mostrar o que estiver nesse monitor e, com o toque ligado, poderá mover o cursor e clicar.</source>
        <translation>It will show whatever is on that display and, with touch on, can move the pointer and click.</translation>
    </message>
    <message>
        <source>Ele vai mostrar tudo o que aparece na tela do computador e, com o toque ligado, poderá mover o cursor e clicar em qualquer lugar.</source>
        <translation>It will show everything on the computer’s screen and, with touch on, can move the pointer and click anywhere.</translation>
    </message>
    <message>
        <source>Em andamento</source>
        <translation>In progress</translation>
    </message>
    <message>
        <source>Em cima</source>
        <translation>Top</translation>
    </message>
    <message>
        <source>Em cima e embaixo ainda não funcionam com o %1; os arquivos atravessam pelas laterais.</source>
        <translation>Top and bottom do not work with %1 yet; files cross over through the sides.</translation>
    </message>
    <message>
        <source>Embaixo</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <source>Enviando para %1</source>
        <translation>Sending to %1</translation>
    </message>
    <message>
        <source>Enviar</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Enviar %1 arquivos pelo Quorveline?</source>
        <translation>Send %1 files with Quorveline?</translation>
    </message>
    <message>
        <source>Enviar a área de transferência?</source>
        <translation>Send the clipboard?</translation>
    </message>
    <message>
        <source>Enviar este arquivo pelo Quorveline?</source>
        <translation>Send this file with Quorveline?</translation>
    </message>
    <message>
        <source>Enviar para qual aparelho?</source>
        <translation>Send to which device?</translation>
    </message>
    <message>
        <source>Enviar área de transferência</source>
        <translation>Send clipboard</translation>
    </message>
    <message>
        <source>Escaneie com o Quorveline no Android</source>
        <translation>Scan with Quorveline on Android</translation>
    </message>
    <message>
        <source>Escolher</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>Escolher arquivos...</source>
        <translation>Choose files...</translation>
    </message>
    <message>
        <source>Espelhar tela</source>
        <translation>Mirror screen</translation>
    </message>
    <message>
        <source>Esperando o tablet voltar como acessório USB… Se ele perguntar, toque em OK.</source>
        <translation>Waiting for the tablet to come back as a USB accessory… If it asks, tap OK.</translation>
    </message>
    <message>
        <source>Esquerda</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>Este Android ainda não está pareado com este computador</source>
        <translation>This Android device is not paired with this computer yet</translation>
    </message>
    <message>
        <source>Este aparelho não aceita o monitor pelo cabo (sem suporte a acessório USB, ou bloqueado por uma proteção do Android). Use o monitor pelo Wi-Fi.</source>
        <translation>This device does not accept the display over the cable (no USB accessory support, or blocked by an Android protection). Use the display over Wi-Fi.</translation>
    </message>
    <message>
        <source>Este aparelho não é pareado. O nome acima é o que ele diz ser.</source>
        <translation>This device is not paired. The name above is what it claims to be.</translation>
    </message>
    <message>
        <source>Este computador: %1</source>
        <translation>This computer: %1</translation>
    </message>
    <message>
        <source>Sem cópia da tela: o servidor X não oferece a extensão MIT-SHM</source>
        <translation>No screen copy: the X server does not offer the MIT-SHM extension</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Gerar outro</source>
        <translation>Make another</translation>
    </message>
    <message>
        <source>Laranja</source>
        <translation>Orange</translation>
    </message>
    <message>
        <source>Leve até uma borda do computador.</source>
        <translation>Move it to an edge of the computer.</translation>
    </message>
    <message>
        <source>Lilás</source>
        <translation>Lilac</translation>
    </message>
    <message>
        <source>Mac</source>
        <translation>Mac</translation>
    </message>
    <message>
        <source>Mesma rede</source>
        <translation>Same network</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Display</translation>
    </message>
    <message>
        <source>Monitor do tablet pausado</source>
        <translation>Tablet display paused</translation>
    </message>
    <message>
        <source>Monitor pausado. As janelas voltam ao computador em %1 s</source>
        <translation>Display paused. The windows come back to the computer in %1 s</translation>
    </message>
    <message>
        <source>Monitor: %1 pelo Wi-Fi</source>
        <translation>Display: %1 over Wi-Fi</translation>
    </message>
    <message>
        <source>Monitor: %1 pelo cabo</source>
        <translation>Display: %1 over the cable</translation>
    </message>
    <message>
        <source>Nenhum aparelho com o arrasto ligado.</source>
        <translation>No device has dragging on.</translation>
    </message>
    <message>
        <source>Nenhum pareamento em andamento.</source>
        <translation>No pairing in progress.</translation>
    </message>
    <message>
        <source>Nenhum pedido pendente.</source>
        <translation>No pending request.</translation>
    </message>
    <message>
        <source>Nenhuma oferta pendente.</source>
        <translation>No pending offer.</translation>
    </message>
    <message>
        <source>Nenhuma transferência pendente.</source>
        <translation>No pending transfer.</translation>
    </message>
    <message>
        <source>Não foi possível abrir o pareamento. Tente de novo; o diagnóstico tem os detalhes.</source>
        <translation>Could not open pairing. Try again; the diagnostics have the details.</translation>
    </message>
    <message>
        <source>Não foi possível chamar o tablet. Abra o Quorveline nele e tente de novo.</source>
        <translation>Could not reach the tablet. Open Quorveline on it and try again.</translation>
    </message>
    <message>
        <source>Não foi possível procurar na rede: %1. Confira se o avahi-daemon está rodando.</source>
        <translation>Could not search the network: %1. Check that avahi-daemon is running.</translation>
    </message>
    <message>
        <source>Não perguntar para este aparelho</source>
        <translation>Don’t ask for this device</translation>
    </message>
    <message>
        <source>O Quorveline não conseguiu iniciar. Feche e abra de novo; o diagnóstico tem os detalhes.</source>
        <translation>Quorveline could not start. Quit and open it again; the diagnostics have the details.</translation>
    </message>
    <message>
        <source>O computador já está usando %1 como monitor</source>
        <translation>The computer is already using %1 as a display</translation>
    </message>
    <message>
        <source>O código expirou</source>
        <translation>The code has expired</translation>
    </message>
    <message>
        <source>O monitor não funciona nesta versão do sistema. O espelho continua disponível.</source>
        <translation>The extended display does not work on this version of the system. Mirroring is still available.</translation>
    </message>
    <message>
        <source>O monitor parou por um erro. Tente de novo; o diagnóstico tem os detalhes.</source>
        <translation>The display stopped because of an error. Try again; the diagnostics have the details.</translation>
    </message>
    <message>
        <source>O que o servidor X precisa oferecer ao monitor.</source>
        <translation>What the X server must offer the display.</translation>
    </message>
    <message>
        <source>O tablet no cabo abre pela regra do udev que vem com o Quorveline (70-quorveline-usb.rules). Sem ela, o cabo não funciona; o monitor pelo Wi-Fi continua.</source>
        <translation>A tablet on the cable is opened through the udev rule that comes with Quorveline (70-quorveline-usb.rules). Without it the cable does not work; the display over Wi-Fi still does.</translation>
    </message>
    <message>
        <source>O tablet não respondeu. Desbloqueie o tablet e, se ele perguntar, toque em OK para abrir o Quorveline.</source>
        <translation>The tablet did not answer. Unlock the tablet and, if it asks, tap OK to open Quorveline.</translation>
    </message>
    <message>
        <source>Onde os arquivos recebidos devem ser gravados</source>
        <translation>Where received files should be saved</translation>
    </message>
    <message>
        <source>Organizar aparelhos</source>
        <translation>Arrange devices</translation>
    </message>
    <message>
        <source>Organizar monitores…</source>
        <translation>Arrange displays…</translation>
    </message>
    <message>
        <source>Ou use &quot;Escolher arquivos...&quot;. O que você receber também aparece aqui.</source>
        <translation>Or use &quot;Choose files...&quot;. What you receive shows here too.</translation>
    </message>
    <message>
        <source>PC com Windows</source>
        <translation>Windows PC</translation>
    </message>
    <message>
        <source>Para: %1</source>
        <translation>To: %1</translation>
    </message>
    <message>
        <source>Pareando</source>
        <translation>Pairing</translation>
    </message>
    <message>
        <source>Parear aparelho...</source>
        <translation>Pair a device...</translation>
    </message>
    <message>
        <source>Parear com este computador?</source>
        <translation>Pair with this computer?</translation>
    </message>
    <message>
        <source>Parear…</source>
        <translation>Pair…</translation>
    </message>
    <message>
        <source>Permitir</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>Posição</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Preparando o monitor…</source>
        <translation>Preparing the display…</translation>
    </message>
    <message>
        <source>Preparar o monitor</source>
        <translation>Set up the display</translation>
    </message>
    <message>
        <source>Pronto</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Quorveline: confirmar envio</source>
        <translation>Quorveline: confirm sending</translation>
    </message>
    <message>
        <source>Receber</source>
        <translation>Receive</translation>
    </message>
    <message>
        <source>Receber arquivos?</source>
        <translation>Receive files?</translation>
    </message>
    <message>
        <source>Receber por Quick Share?</source>
        <translation>Receive with Quick Share?</translation>
    </message>
    <message>
        <source>Recentes</source>
        <translation>Recent</translation>
    </message>
    <message>
        <source>Reconectar — fecha e refaz a conexão com os aparelhos</source>
        <translation>Reconnect — closes and reopens the connection to the devices</translation>
    </message>
    <message>
        <source>Recusar</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>Remover da lista</source>
        <translation>Remove from the list</translation>
    </message>
    <message>
        <source>Rosa</source>
        <translation>Pink</translation>
    </message>
    <message>
        <source>Sair</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Sem borda</source>
        <translation>No edge</translation>
    </message>
    <message>
        <source>Sempre neste tablet</source>
        <translation>Always on this tablet</translation>
    </message>
    <message>
        <source>Serão gravados em %1</source>
        <translation>They will be saved in %1</translation>
    </message>
    <message>
        <source>Sobre o Quorveline</source>
        <translation>About Quorveline</translation>
    </message>
    <message>
        <source>Soltar para enviar</source>
        <translation>Drop to send</translation>
    </message>
    <message>
        <source>Solte para deixar %1 sem borda.</source>
        <translation>Drop to leave %1 without an edge.</translation>
    </message>
    <message>
        <source>Solte para trocar de lugar com %1.</source>
        <translation>Drop to swap places with %1.</translation>
    </message>
    <message>
        <source>Solte para usar a borda da direita do computador.</source>
        <translation>Drop to use the computer’s right edge.</translation>
    </message>
    <message>
        <source>Solte para usar a borda da esquerda do computador.</source>
        <translation>Drop to use the computer’s left edge.</translation>
    </message>
    <message>
        <source>Solte para usar a borda de baixo do computador.</source>
        <translation>Drop to use the computer’s bottom edge.</translation>
    </message>
    <message>
        <source>Solte para usar a borda de cima do computador.</source>
        <translation>Drop to use the computer’s top edge.</translation>
    </message>
    <message>
        <source>Só agora</source>
        <translation>Just this time</translation>
    </message>
    <message>
        <source>Tablet Android</source>
        <translation>Android tablet</translation>
    </message>
    <message>
        <source>Tablet à direita</source>
        <translation>Tablet on the right</translation>
    </message>
    <message>
        <source>Tablet à esquerda</source>
        <translation>Tablet on the left</translation>
    </message>
    <message>
        <source>Tentar de novo</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>Todos os aparelhos já têm uma borda.</source>
        <translation>Every device already has an edge.</translation>
    </message>
    <message>
        <source>Todos os conectados</source>
        <translation>All connected</translation>
    </message>
    <message>
        <source>Toque desligado: o servidor X não oferece a extensão XTEST</source>
        <translation>Touch off: the X server does not offer the XTEST extension</translation>
    </message>
    <message>
        <source>Transferências</source>
        <translation>Transfers</translation>
    </message>
    <message>
        <source>Trazer agora</source>
        <translation>Bring back now</translation>
    </message>
    <message>
        <source>Trazer as janelas agora</source>
        <translation>Bring the windows back now</translation>
    </message>
    <message>
        <source>Trocar com %1</source>
        <translation>Swap with %1</translation>
    </message>
    <message>
        <source>Usar a câmera do celular</source>
        <translation>Use the phone’s camera</translation>
    </message>
    <message>
        <source>Usar o tablet como monitor</source>
        <translation>Use the tablet as a display</translation>
    </message>
    <message>
        <source>Vale por %1 s e por um pareamento só</source>
        <translation>Valid for %1 s and for one pairing only</translation>
    </message>
    <message>
        <source>Ver no gerenciador de arquivos</source>
        <translation>Show in the file manager</translation>
    </message>
    <message>
        <source>Verde</source>
        <translation>Green</translation>
    </message>
    <message>
        <source>Verificar atualizações…</source>
        <translation>Check for updates…</translation>
    </message>
    <message>
        <source>Vermelho</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>Vão para a pasta Downloads, não para a pasta de recebidos do Quorveline.</source>
        <translation>They go to the Downloads folder, not to Quorveline’s received files folder.</translation>
    </message>
    <message>
        <source>conecte o aparelho na mesma rede</source>
        <translation>connect the device to the same network</translation>
    </message>
    <message>
        <source>confira que este código é igual ao do aparelho</source>
        <translation>make sure this code matches the device’s</translation>
    </message>
    <message>
        <source>conteúdo oculto</source>
        <translation>hidden content</translation>
    </message>
    <message>
        <source>conteúdo que não atravessa</source>
        <translation>content that cannot cross over</translation>
    </message>
    <message>
        <source>encurtado — o original era grande demais</source>
        <translation>shortened — the original was too large</translation>
    </message>
    <message>
        <source>fora do ar</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>iPad</source>
        <translation>iPad</translation>
    </message>
    <message>
        <source>iPhone</source>
        <translation>iPhone</translation>
    </message>
    <message>
        <source>imagem</source>
        <translation>image</translation>
    </message>
    <message>
        <source>iniciando...</source>
        <translation>starting...</translation>
    </message>
    <message>
        <source>nada copiado</source>
        <translation>nothing copied</translation>
    </message>
    <message>
        <source>no ar na porta %1 — nada conectado</source>
        <translation>online on port %1 — nothing connected</translation>
    </message>
    <message>
        <source>no ar na porta %1 — nenhum aparelho pareado</source>
        <translation>online on port %1 — no device paired</translation>
    </message>
    <message>
        <source>pastas</source>
        <translation>folders</translation>
    </message>
    <message>
        <source>texto</source>
        <translation>text</translation>
    </message>
    <message>
        <source>Último envio</source>
        <translation>Last sent</translation>
    </message>
    <message>
        <source>%1 arquivos entregues ao %2</source>
        <translation>%1 files delivered to %2</translation>
    </message>
    <message>
        <source>A câmera só vai aparecer depois de reiniciar o computador.</source>
        <translation>The camera will only appear after the computer restarts.</translation>
    </message>
    <message>
        <source>A extensão não foi encontrada junto do app. Este build provavelmente saiu sem ela.</source>
        <translation>The camera provider was not found with the app. This build probably shipped without it.</translation>
    </message>
    <message>
        <source>Arquivo entregue ao %1</source>
        <translation>File delivered to %1</translation>
    </message>
    <message>
        <source>Até 10 itens por vez</source>
        <translation>Up to 10 items at a time</translation>
    </message>
    <message>
        <source>Autorize nas configurações do sistema</source>
        <translation>Authorize it in the system settings</translation>
    </message>
    <message>
        <source>Câmera virtual instalada</source>
        <translation>Virtual camera installed</translation>
    </message>
    <message>
        <source>Desligado para o %1 nos Ajustes</source>
        <translation>Turned off for %1 in Settings</translation>
    </message>
    <message>
        <source>Enviada como JPEG</source>
        <translation>Sent as JPEG</translation>
    </message>
    <message>
        <source>Enviado ao %1, sem confirmação</source>
        <translation>Sent to %1, unconfirmed</translation>
    </message>
    <message>
        <source>Enviado ao %1, sem confirmação. No Android 1.1.0 só chega com a universal ligada lá.</source>
        <translation>Sent to %1, unconfirmed. On Android 1.1.0 it only arrives with the universal clipboard on there.</translation>
    </message>
    <message>
        <source>Enviado ao %1, sem confirmação. Numa versão anterior do Quorveline, só chega com a universal ligada lá.</source>
        <translation>Sent to %1, unconfirmed. On an older version of Quorveline it only arrives with the universal clipboard on there.</translation>
    </message>
    <message>
        <source>Enviando %1 arquivos para %2…</source>
        <translation>Sending %1 files to %2…</translation>
    </message>
    <message>
        <source>Enviando arquivo para %1…</source>
        <translation>Sending a file to %1…</translation>
    </message>
    <message>
        <source>Enviando imagem para %1…</source>
        <translation>Sending an image to %1…</translation>
    </message>
    <message>
        <source>Enviando texto para %1…</source>
        <translation>Sending text to %1…</translation>
    </message>
    <message>
        <source>Escolha o aparelho no menu uma vez</source>
        <translation>Choose the device in the menu once</translation>
    </message>
    <message>
        <source>Falta autorizar nas configurações do sistema.</source>
        <translation>It still needs to be authorized in the system settings.</translation>
    </message>
    <message>
        <source>Grande demais (%1 MB, máx. 32 MB)</source>
        <translation>Too large (%1 MB, max. 32 MB)</translation>
    </message>
    <message>
        <source>Grande demais para o %1 (máx. 32 MB)</source>
        <translation>Too large for %1 (max. 32 MB)</translation>
    </message>
    <message>
        <source>Imagem enviada ao %1, sem confirmação</source>
        <translation>Image sent to %1, unconfirmed</translation>
    </message>
    <message>
        <source>Instalando a câmera virtual…</source>
        <translation>Installing the virtual camera…</translation>
    </message>
    <message>
        <source>Instalar a câmera virtual…</source>
        <translation>Install the virtual camera…</translation>
    </message>
    <message>
        <source>Na área de transferência do %1</source>
        <translation>On the clipboard of %1</translation>
    </message>
    <message>
        <source>Nada copiado</source>
        <translation>Nothing copied</translation>
    </message>
    <message>
        <source>Não encontrei um programa de ajustes de monitores. Instale o arandr ou organize os monitores nos ajustes da área de trabalho.</source>
        <translation>No display settings program was found. Install arandr, or arrange the displays in your desktop’s settings.</translation>
    </message>
    <message>
        <source>Não chegou ao %1: %2</source>
        <translation>Did not reach %1: %2</translation>
    </message>
    <message>
        <source>O %1 ainda não recebe imagem na área de transferência. Envie como arquivo.</source>
        <translation>%1 does not take images on the clipboard yet. Send it as a file.</translation>
    </message>
    <message>
        <source>O %1 não aceitou isso na área de transferência</source>
        <translation>%1 did not accept this on its clipboard</translation>
    </message>
    <message>
        <source>O %1 não conseguiu pôr na área de transferência</source>
        <translation>%1 could not put it on its clipboard</translation>
    </message>
    <message>
        <source>O %1 não recebe senha pelo envio avulso.</source>
        <translation>%1 does not take passwords from a one-off send.</translation>
    </message>
    <message>
        <source>O %1 precisa de uma versão mais nova do Quorveline para receber senha.</source>
        <translation>%1 needs a newer version of Quorveline to receive a password.</translation>
    </message>
    <message>
        <source>O %1 precisa do Quorveline 0.3 para receber senha.</source>
        <translation>%1 needs Quorveline 0.3 to receive a password.</translation>
    </message>
    <message>
        <source>O %1 precisa do Quorveline 1.2 para receber imagem. Envie como arquivo.</source>
        <translation>%1 needs Quorveline 1.2 to receive an image. Send it as a file.</translation>
    </message>
    <message>
        <source>O %1 precisa do Quorveline 1.2 para receber senha.</source>
        <translation>%1 needs Quorveline 1.2 to receive a password.</translation>
    </message>
    <message>
        <source>O %1 recusou: desligado para este computador lá</source>
        <translation>%1 declined: turned off for this computer there</translation>
    </message>
    <message>
        <source>O Quorveline precisa estar instalado junto com a câmera virtual (quorveline-camera) para instalá-la. Reinstale o Quorveline e tente de novo.</source>
        <translation>Quorveline must be installed together with the virtual camera (quorveline-camera) to install it. Reinstall Quorveline and try again.</translation>
    </message>
    <message>
        <source>O Quorveline precisa estar instalado junto com a câmera virtual para instalá-la.</source>
        <translation>Quorveline must be installed together with the virtual camera to install it.</translation>
    </message>
    <message>
        <source>O aparelho está recebendo outro arrasto</source>
        <translation>The device is receiving another drag</translation>
    </message>
    <message>
        <source>O aparelho não recebeu o arrasto</source>
        <translation>The device did not receive the drag</translation>
    </message>
    <message>
        <source>O aparelho pedido não está conectado</source>
        <translation>The requested device is not connected</translation>
    </message>
    <message>
        <source>O arrasto está desligado no aparelho</source>
        <translation>Dragging is turned off on the device</translation>
    </message>
    <message>
        <source>O arrasto está desligado para este computador nos Ajustes do Quorveline no PC.</source>
        <translation>Dragging is turned off for this computer in Quorveline’s Settings on the PC.</translation>
    </message>
    <message>
        <source>O pedido foi cancelado.</source>
        <translation>The request was cancelled.</translation>
    </message>
    <message>
        <source>O que está copiado não atravessa</source>
        <translation>What is copied cannot cross over</translation>
    </message>
    <message>
        <source>O sistema não registrou Ctrl+Alt+Super+C (código %1). Outro app pode estar usando a combinação.</source>
        <translation>The system did not register Ctrl+Alt+Super+C (code %1). Another app may be using the combination.</translation>
    </message>
    <message>
        <source>O sistema recusou a extensão por assinatura.</source>
        <translation>The system rejected the camera provider’s signature.</translation>
    </message>
    <message>
        <source>Pastas não atravessam</source>
        <translation>Folders cannot cross over</translation>
    </message>
    <message>
        <source>Reabrir o Quorveline para ativar a câmera</source>
        <translation>Reopen Quorveline to turn on the camera</translation>
    </message>
    <message>
        <source>Só a primeira imagem foi</source>
        <translation>Only the first image was sent</translation>
    </message>
    <message>
        <source>Só o começo do texto foi (máx. 256 KB)</source>
        <translation>Only the start of the text was sent (max. 256 KB)</translation>
    </message>
    <message>
        <source>O servidor X não oferece a extensão MIT-SHM.</source>
        <translation>The X server does not offer the MIT-SHM extension.</translation>
    </message>
    <message>
        <source>O servidor X não oferece a extensão XTEST.</source>
        <translation>The X server does not offer the XTEST extension.</translation>
    </message>
</context>
<context>
    <name>TransferRow</name>
    <message>
        <source>A conexão caiu. O que já chegou fica guardado para retomar.</source>
        <translation>The connection dropped. What already arrived is kept to resume.</translation>
    </message>
    <message>
        <source>A lista de arquivos é grande demais para um envio só. Envie menos arquivos de cada vez.</source>
        <translation>The list of files is too large to send at once. Send fewer files at a time.</translation>
    </message>
    <message>
        <source>A transferência falhou. Tente de novo.</source>
        <translation>The transfer failed. Try again.</translation>
    </message>
    <message>
        <source>Cancelada.</source>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <source>Detalhe técnico: </source>
        <translation>Technical detail: </translation>
    </message>
    <message>
        <source>Erro ao gravar no armazenamento.</source>
        <translation>Error writing to storage.</translation>
    </message>
    <message>
        <source>O antivírus do outro aparelho bloqueou o arquivo.</source>
        <translation>The other device’s antivirus blocked the file.</translation>
    </message>
    <message>
        <source>O arquivo chegou diferente do outro lado. Tente de novo.</source>
        <translation>The file arrived different on the other side. Try again.</translation>
    </message>
    <message>
        <source>O arquivo chegou diferente do que foi enviado. Tente de novo.</source>
        <translation>The file arrived different from what was sent. Try again.</translation>
    </message>
    <message>
        <source>O arquivo ficou preso por outro programa no outro aparelho (antivírus?). Tente de novo.</source>
        <translation>Another program held the file on the other device (antivirus?). Try again.</translation>
    </message>
    <message>
        <source>O arquivo mudou durante o envio.</source>
        <translation>The file changed while it was being sent.</translation>
    </message>
    <message>
        <source>O arquivo sumiu da pasta do outro aparelho antes de terminar (antivírus?). Tente de novo.</source>
        <translation>The file disappeared from the other device’s folder before it finished (antivirus?). Try again.</translation>
    </message>
    <message>
        <source>O envio parou no meio. O que já chegou fica guardado para retomar.</source>
        <translation>Sending stopped halfway. What already arrived is kept to resume.</translation>
    </message>
    <message>
        <source>O outro aparelho não conseguiu gravar o arquivo. Tente de novo.</source>
        <translation>The other device could not save the file. Try again.</translation>
    </message>
    <message>
        <source>Recusada do outro lado.</source>
        <translation>Declined on the other side.</translation>
    </message>
</context>
</TS>

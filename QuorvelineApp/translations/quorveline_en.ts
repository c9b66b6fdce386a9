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
        <source>Concedida</source>
        <translation>Granted</translation>
    </message>
    <message>
        <source>Abrir Ajustes</source>
        <translation>Open Settings</translation>
    </message>
    <message>
        <source>Gravação de Tela</source>
        <translation>Screen Recording</translation>
    </message>
    <message>
        <source>Acessibilidade</source>
        <translation>Accessibility</translation>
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
        <source>Quorveline: envio recusado</source>
        <translation>Quorveline: send refused</translation>
    </message>
    <message>
        <source>São %1 arquivos, e o Quorveline envia no máximo %2 de uma vez. Escolha menos arquivos e tente de novo.</source>
        <translation>That is %1 files, and Quorveline sends at most %2 at a time. Choose fewer files and try again.</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
</context>
</TS>

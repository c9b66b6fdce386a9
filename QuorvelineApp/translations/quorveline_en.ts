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
</TS>

#!/usr/bin/python3
"""An independent Quick Share receiver for the sender's tests.

Listens on 127.0.0.1 (the port goes to --port-file), takes one connection, runs
one scenario as the UKEY2 server and prints one JSON object with what it saw:
the PIN, whether the client's commitment held, the QR signature, the offer,
every file chunk (id, offset, length, flags) and what the sender sent last.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import struct

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from proto import offline_wire_formats_pb2 as nc
from proto import securegcm_pb2 as gcm
from proto import securemessage_pb2 as sm
from proto import ukey_pb2 as ukey
from proto import wire_format_pb2 as sn
from quickshare_sender import Closed, Framed, derive, twos

FILE = nc.PayloadTransferFrame.PayloadHeader.FILE


class Receiver(Framed):
    def __init__(self, conn):
        self.sock = conn
        self.send_seq = 0
        self.recv_seq = 0
        self.buffers = {}
        self.events = {"chunks": [], "alerts": [], "disconnection": False, "texts": {},
                       "files": {}, "plain_after_close": []}

    # ---- secure messages (we are the server)
    def seal(self, frame):
        self.send_seq += 1
        d2d = gcm.DeviceToDeviceMessage(message=frame.SerializeToString(),
                                        sequence_number=self.send_seq)
        padder = padding.PKCS7(128).padder()
        plain = padder.update(d2d.SerializeToString()) + padder.finalize()
        iv = os.urandom(16)
        enc = Cipher(algorithms.AES(self.keys["server_enc"]), modes.CBC(iv)).encryptor()
        hb = sm.HeaderAndBody(body=enc.update(plain) + enc.finalize())
        hb.header.signature_scheme = sm.HMAC_SHA256
        hb.header.encryption_scheme = sm.AES_256_CBC
        hb.header.iv = iv
        hb.header.public_metadata = gcm.GcmMetadata(type=gcm.DEVICE_TO_DEVICE_MESSAGE,
                                                    version=1).SerializeToString()
        signed = hb.SerializeToString()
        sig = hmac.new(self.keys["server_sig"], signed, hashlib.sha256).digest()
        self.send_frame(sm.SecureMessage(header_and_body=signed, signature=sig).SerializeToString())

    def open(self, raw):
        msg = sm.SecureMessage.FromString(raw)
        expected = hmac.new(self.keys["client_sig"], msg.header_and_body, hashlib.sha256).digest()
        assert hmac.compare_digest(expected, msg.signature), "bad signature from sender"
        hb = sm.HeaderAndBody.FromString(msg.header_and_body)
        dec = Cipher(algorithms.AES(self.keys["client_enc"]), modes.CBC(hb.header.iv)).decryptor()
        plain = dec.update(hb.body) + dec.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        plain = unpadder.update(plain) + unpadder.finalize()
        d2d = gcm.DeviceToDeviceMessage.FromString(plain)
        self.recv_seq += 1
        assert d2d.sequence_number == self.recv_seq, (d2d.sequence_number, self.recv_seq)
        return nc.OfflineFrame.FromString(d2d.message)

    def send_sharing(self, frame):
        data = frame.SerializeToString()
        pid = struct.unpack(">q", os.urandom(8))[0]
        for offset, body, flags in ((0, data, 0), (len(data), None, 1)):
            f = nc.OfflineFrame(version=nc.OfflineFrame.V1)
            f.v1.type = nc.V1Frame.PAYLOAD_TRANSFER
            t = f.v1.payload_transfer
            t.packet_type = nc.PayloadTransferFrame.DATA
            t.payload_header.id = pid
            t.payload_header.type = nc.PayloadTransferFrame.PayloadHeader.BYTES
            t.payload_header.total_size = len(data)
            t.payload_chunk.flags = flags
            t.payload_chunk.offset = offset
            if body is not None:
                t.payload_chunk.body = body
            self.seal(f)

    def next_secure(self):
        """One secure frame: a whole byte payload (bytes), a file chunk or a
        control frame, noted in the events."""
        while True:
            frame = self.open(self.read_frame())
            t = frame.v1.type
            if t == nc.V1Frame.DISCONNECTION:
                self.events["disconnection"] = True
                raise Closed()
            if t != nc.V1Frame.PAYLOAD_TRANSFER:
                continue
            p = frame.v1.payload_transfer
            h, c = p.payload_header, p.payload_chunk
            if h.type == FILE:
                self.events["chunks"].append([h.id, c.offset, len(c.body), c.flags, h.total_size])
                self.files.setdefault(h.id, bytearray()).extend(c.body)
                return ("chunk", h.id, c.flags)
            buf = self.buffers.get(h.id, b"") + c.body
            self.buffers[h.id] = buf
            if c.flags & 1:
                del self.buffers[h.id]
                return ("bytes", h.id, buf)

    def read_sharing(self):
        while True:
            kind, pid, data = self.next_secure()
            if kind == "bytes":
                return sn.Frame.FromString(data)

    # ---- handshake
    def server_init(self, row):
        key = ec.generate_private_key(ec.SECP256R1())
        numbers = key.public_key().public_numbers()
        pub = sm.GenericPublicKey(type=sm.EC_P256)
        pub.ec_p256_public_key.x = twos(numbers.x)
        pub.ec_p256_public_key.y = twos(numbers.y)
        init = ukey.Ukey2ServerInit(version=1, random=os.urandom(32),
                                    handshake_cipher=ukey.P256_SHA512,
                                    public_key=pub.SerializeToString())
        message = ukey.Ukey2Message(message_type=ukey.Ukey2Message.SERVER_INIT)
        if row == "random":
            init.random = os.urandom(31)
        elif row == "version":
            init.version = 2
        elif row == "cipher":
            init.handshake_cipher = ukey.CURVE25519_SHA512
        elif row == "type":
            message.message_type = ukey.Ukey2Message.CLIENT_FINISH
        elif row == "data":
            message.message_data = b"\xff\xff\xff"
        if not message.HasField("message_data"):
            message.message_data = init.SerializeToString()
        return key, message.SerializeToString()

    def handshake(self, row=None):
        request = nc.OfflineFrame.FromString(self.read_frame())
        r = request.v1.connection_request
        info = r.endpoint_info
        self.events["request"] = {"endpoint_id": r.endpoint_id, "endpoint_name": r.endpoint_name,
                                  "info_flags": info[0], "info_name": info[18:18 + info[17]].decode(),
                                  "mediums": list(r.mediums)}
        client_init_raw = self.read_frame()
        msg = ukey.Ukey2Message.FromString(client_init_raw)
        client_init = ukey.Ukey2ClientInit.FromString(msg.message_data)
        self.events["next_protocol"] = client_init.next_protocol
        commitment = client_init.cipher_commitments[0].commitment
        key, server_init_raw = self.server_init(row)
        self.send_frame(server_init_raw)
        if row:
            answer = ukey.Ukey2Message.FromString(self.read_frame())
            if answer.message_type == ukey.Ukey2Message.ALERT:
                alert = ukey.Ukey2Alert.FromString(answer.message_data)
                self.events["alerts"].append(ukey.Ukey2Alert.AlertType.Name(alert.type))
            return False
        finish_raw = self.read_frame()
        self.events["commitment_ok"] = hashlib.sha512(finish_raw).digest() == commitment
        finish = ukey.Ukey2ClientFinished.FromString(
            ukey.Ukey2Message.FromString(finish_raw).message_data)
        peer = sm.GenericPublicKey.FromString(finish.public_key)
        x = int.from_bytes(peer.ec_p256_public_key.x, "big")
        y = int.from_bytes(peer.ec_p256_public_key.y, "big")
        shared = key.exchange(ec.ECDH(), ec.EllipticCurvePublicNumbers(
            x, y, ec.SECP256R1()).public_key())
        self.keys = derive(shared, client_init_raw, server_init_raw)
        self.events["pin"] = self.keys["pin"]
        response = nc.OfflineFrame.FromString(self.read_frame())
        self.events["sender_response"] = nc.ConnectionResponseFrame.ResponseStatus.Name(
            response.v1.connection_response.response)
        ours = nc.OfflineFrame(version=nc.OfflineFrame.V1)
        ours.v1.type = nc.V1Frame.CONNECTION_RESPONSE
        ours.v1.connection_response.response = nc.ConnectionResponseFrame.ACCEPT
        ours.v1.connection_response.os_info.type = nc.OsInfo.ANDROID
        self.send_frame(ours.SerializeToString())
        return True

    def paired_keys(self, qr_key_data):
        pke = self.read_sharing().v1.paired_key_encryption
        data = pke.qr_code_handshake_data
        if not pke.HasField("qr_code_handshake_data"):
            self.events["qr_signature"] = "absent"
        else:
            self.events["qr_signature_length"] = len(data)
            try:
                pub = ec.EllipticCurvePublicKey.from_encoded_point(
                    ec.SECP256R1(), bytes([2]) + qr_key_data[3:].rjust(32, b"\0"))
                der = encode_dss_signature(int.from_bytes(data[:32], "big"),
                                           int.from_bytes(data[32:], "big"))
                pub.verify(der, self.keys["auth"], ec.ECDSA(hashes.SHA256()))
                self.events["qr_signature"] = "valid"
            except (InvalidSignature, ValueError):
                self.events["qr_signature"] = "invalid"
        ours = sn.Frame(version=sn.Frame.V1)
        ours.v1.type = sn.V1Frame.PAIRED_KEY_ENCRYPTION
        ours.v1.paired_key_encryption.secret_id_hash = os.urandom(6)
        ours.v1.paired_key_encryption.signed_data = os.urandom(72)
        self.send_sharing(ours)
        result = self.read_sharing()
        self.events["paired_key_result"] = sn.PairedKeyResultFrame.Status.Name(
            result.v1.paired_key_result.status)
        ours = sn.Frame(version=sn.Frame.V1)
        ours.v1.type = sn.V1Frame.PAIRED_KEY_RESULT
        ours.v1.paired_key_result.status = sn.PairedKeyResultFrame.UNABLE
        self.send_sharing(ours)

    def offer(self):
        intro = self.read_sharing().v1.introduction
        self.events["offer_files"] = [
            {"name": f.name, "size": f.size, "mime": f.mime_type,
             "type": sn.FileMetadata.Type.Name(f.type), "id": f.payload_id}
            for f in intro.file_metadata]
        self.events["offer_texts"] = [
            {"title": t.text_title, "size": t.size, "type": sn.TextMetadata.Type.Name(t.type),
             "id": t.payload_id}
            for t in intro.text_metadata]

    def answer(self, status):
        frame = sn.Frame(version=sn.Frame.V1)
        frame.v1.type = sn.V1Frame.RESPONSE
        if status is not None:
            frame.v1.connection_response.status = status
        else:
            frame.v1.connection_response.SetInParent()
        self.send_sharing(frame)

    def cancel(self):
        frame = sn.Frame(version=sn.Frame.V1)
        frame.v1.type = sn.V1Frame.CANCEL
        self.send_sharing(frame)

    def receive(self, cancel_after_chunks=None):
        self.files = {}
        try:
            while True:
                kind, pid, data = self.next_secure()
                if kind == "bytes":
                    self.events["texts"][str(pid)] = data.decode()
                elif cancel_after_chunks is not None and \
                        len(self.events["chunks"]) == cancel_after_chunks:
                    self.cancel()
                    cancel_after_chunks = None
        except (Closed, ConnectionResetError):
            pass
        self.events["files"] = {str(k): hashlib.sha256(bytes(v)).hexdigest()
                                for k, v in self.files.items()}

    def drain(self):
        self.files = {}
        try:
            while True:
                self.next_secure()
        except (Closed, ConnectionResetError, AssertionError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--qr", default="")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    conn, _ = listener.accept()
    conn.settimeout(20)
    r = Receiver(conn)
    name = args.scenario
    qr = base64.urlsafe_b64decode(args.qr + "=" * (-len(args.qr) % 4)) if args.qr else b""
    try:
        if name.startswith("server-init:"):
            r.handshake(name.split(":", 1)[1])
            r.drain()
        else:
            r.handshake()
            r.paired_keys(qr)
            r.offer()
            if name == "accept":
                r.answer(sn.ConnectionResponseFrame.ACCEPT)
                r.receive()
            elif name == "cancel-during-files":
                r.answer(sn.ConnectionResponseFrame.ACCEPT)
                r.receive(cancel_after_chunks=1)
            elif name.startswith("decline:"):
                status = name.split(":", 1)[1]
                r.answer(None if status == "NONE" else sn.ConnectionResponseFrame.Status.Value(status))
                r.drain()
            else:
                raise SystemExit("unknown scenario " + name)
    except (Closed, ConnectionResetError, socket.timeout) as e:
        r.events["ended_early"] = type(e).__name__
    print(json.dumps(r.events))


if __name__ == "__main__":
    main()

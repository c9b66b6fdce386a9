"""The TLS context a phone's links use: TLS 1.3 only, with the phone's own
certificate. No authority vouches for the computer: the tests compare its
fingerprint themselves."""
import ssl


def client_context(state):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.maximum_version = ssl.TLSVersion.TLSv1_3
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(state["cert"], state["key"])
    return context

#include "ArborModules/HTTPServer/ZHTTPAsyncServerConnection.h"

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPMessageInputStream.h"

Z_DEFINE_CLASS_NAME(ZHTTPAsyncServerConnection);

ZRef<ZHTTPAsyncServerConnection> ZHTTPAsyncServerConnection::create(ZHTTPMessageInputStream* input,
                                                                    ZOutputStream* output, ZServerSocket* socket,
                                                                    ZString* peerAddress, int64_t lastActivity) {
    ZRef<ZHTTPAsyncServerConnection> connection(new ZHTTPAsyncServerConnection);
    connection->m_input.reset(input);
    connection->m_output.reset(output);
    connection->m_writer = ZConformsTo<MOutputStreamAsyncWrite>(output);
    connection->m_socket.reset(socket);
    connection->m_peerAddress.reset(peerAddress);
    connection->m_lastActivity = lastActivity;
    return connection;
}

ZHTTPAsyncServerConnection::~ZHTTPAsyncServerConnection() {
    // A connection still open here (its server went away) ends now.
    if (m_input)
        m_input->cancelAsyncRead();
    if (m_writer)
        m_writer->cancelAsyncWrite();
}

void* ZHTTPAsyncServerConnection::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPAsyncServerConnection, ZObject>(this, name);
}

void ZHTTPAsyncServerConnection::detach(const MObject* callbackTarget) {
    m_input->headCallbacks().removeCallbacksForTarget(callbackTarget);
    m_input->messageCallbacks().removeCallbacksForTarget(callbackTarget);
}

void ZHTTPAsyncServerConnection::close(const MObject* callbackTarget) {
    detach(callbackTarget);
    m_input->cancelAsyncRead();
    if (m_writer)
        m_writer->cancelAsyncWrite();
    m_socket->close();
}

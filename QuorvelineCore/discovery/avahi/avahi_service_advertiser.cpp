/*
 * Keeps the service last requested through publish() registered across daemon restarts, name
 * collisions and TXT changes. The request is stored in wanted_ first; registerService() then fills
 * and commits the entry group, at once or when avahiClientChanged() reports a running client. The
 * outcome comes back through groupCallback(), where a collision picks another name and registers
 * again. Callers' threads and the poll thread share wanted_, name_ and group_, so the private
 * methods count on the connection's lock being held.
 */
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace quorveline {

namespace {

// Enough for any real neighbourhood; stops a loop should the daemon refuse
// every name for some other reason reported as a collision.
constexpr int maxNameAttempts = 64;

// Owns the list, so it is freed on each way out of registerService() and updateTxt().
struct TxtList {
    AvahiStringList* list = nullptr;
    ~TxtList() { avahi_string_list_free(list); }
};

// Builds the TXT list in key order (avahi_string_list_add_pair prepends).
void fillTxt(TxtList& out, const std::map<std::string, std::string>& txt, const Log& log) {
    // Walking the map backwards undoes the prepending: for keys a and b, b is added first and a
    // goes before it. A key containing '=' is skipped because a TXT entry's key ends at its first
    // '=', so the rest would be read as value.
    for (auto it = txt.rbegin(); it != txt.rend(); ++it) {
        if (it->first.empty() || it->first.find('=') != std::string::npos) {
            log.error("chave TXT inválida ignorada: " + escapePeerText(it->first));
            continue;
        }
        out.list = avahi_string_list_add_pair(out.list, it->first.c_str(), it->second.c_str());
    }
}

// Null asks Avahi for its default domain. Otherwise the pointer is into the service's own string
// and lives no longer than it.
const char* domainOrDefault(const ServiceAdvertisement& service) {
    return service.domain.empty() ? nullptr : service.domain.c_str();
}

}  // namespace

AvahiServiceAdvertiser::AvahiServiceAdvertiser(std::shared_ptr<AvahiConnection> connection)
    : connection_(std::move(connection)) {
    connection_->addListener(this);
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    AvahiConnection::Lock lock(*connection_);
    connection_->removeListener(this);
    freeGroup();
}

std::string AvahiServiceAdvertiser::currentName() const {
    AvahiConnection::Lock lock(*connection_);
    return wanted_ ? name_ : std::string();
}

void AvahiServiceAdvertiser::publish(const ServiceAdvertisement& service) {
    AvahiConnection::Lock lock(*connection_);
    // Compared with the requested name, not name_: if "Desk" became "Desk #2" after a collision,
    // publishing "Desk" again keeps "Desk #2". After withdraw() there is no earlier request, so
    // the name starts afresh.
    const bool sameName = wanted_ && wanted_->name == service.name;
    const bool sameService = sameName && wanted_->type == service.type &&
                             wanted_->domain == service.domain && wanted_->port == service.port;
    const bool txtChanged = !wanted_ || wanted_->txt != service.txt;
    wanted_ = service;
    if (!sameName)
        name_ = service.name;
    if (!connection_->isRunning())
        return;  // registered when the daemon reports running
    // With name, type, domain and port unchanged, at most the TXT record needs replacing, and the
    // registration stays up. A failed update falls through to the reset and full registration
    // below.
    if (group_ && sameService && !avahi_entry_group_is_empty(group_)) {
        if (!txtChanged || updateTxt())
            return;
    }
    if (group_)
        avahi_entry_group_reset(group_);
    registerService();
}

void AvahiServiceAdvertiser::withdraw() {
    AvahiConnection::Lock lock(*connection_);
    if (!wanted_)
        return;
    const std::string name = name_;
    wanted_.reset();
    name_.clear();
    if (group_) {
        freeGroup();
        log_.info("serviço retirado: " + name);
    }
}

void AvahiServiceAdvertiser::avahiClientChanged(AvahiClient*, AvahiClientState state) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (!group_ || avahi_entry_group_is_empty(group_))
                registerService();
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The host name is being (re)claimed; records go back once it runs.
            if (group_)
                avahi_entry_group_reset(group_);
            break;
        case AVAHI_CLIENT_FAILURE:
        case AVAHI_CLIENT_CONNECTING:
            // On failure the group's client is about to be freed, so the group must go now.
            // wanted_ and name_ stay, ready for the next running state.
            freeGroup();
            break;
    }
}

// Expects group_ to be null or empty. When adding or committing fails the group is reset, so it is
// empty again and the next running state or publish() can retry.
void AvahiServiceAdvertiser::registerService() {
    if (!wanted_ || !connection_->isRunning())
        return;
    if (!group_) {
        group_ = avahi_entry_group_new(connection_->client(), &groupCallback, this);
        if (!group_) {
            log_.error("não foi possível publicar o serviço " + name_ + ": " +
                       avahiErrorText(avahi_client_errno(connection_->client())));
            return;
        }
    }
    TxtList txt;
    fillTxt(txt, wanted_->txt, log_);
    for (int attempt = 0;; ++attempt) {
        const int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            wanted_->type.c_str(), domainOrDefault(*wanted_), nullptr, wanted_->port, txt.list);
        if (result == AVAHI_OK)
            break;
        // Attempts 0 to 63 may rename and retry, so at most 65 adds are made. Clashes found on the
        // network arrive later, in handleGroupState().
        if (result == AVAHI_ERR_COLLISION && attempt < maxNameAttempts) {
            takeAlternativeName();
            continue;
        }
        log_.error("não foi possível publicar o serviço " + name_ + ": " + avahiErrorText(result));
        avahi_entry_group_reset(group_);
        return;
    }
    if (const int result = avahi_entry_group_commit(group_); result < 0) {
        log_.error("não foi possível publicar o serviço " + name_ + ": " + avahiErrorText(result));
        avahi_entry_group_reset(group_);
    }
}

bool AvahiServiceAdvertiser::updateTxt() {
    TxtList txt;
    fillTxt(txt, wanted_->txt, log_);
    // Name, type and domain select the service whose TXT is replaced, so they must be those it was
    // registered with; publish() has checked that.
    const int result = avahi_entry_group_update_service_txt_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
        wanted_->type.c_str(), domainOrDefault(*wanted_), txt.list);
    if (result < 0)
        return false;
    log_.info("registro TXT do serviço " + name_ + " atualizado");
    return true;
}

void AvahiServiceAdvertiser::setCollisionRenamer(
    std::function<std::string(const std::string& taken)> renamer) {
    AvahiConnection::Lock lock(*connection_);
    renamer_ = std::move(renamer);
}

// Changes name_ but leaves wanted_->name as requested, which is how publish() recognises a
// repeated request.
void AvahiServiceAdvertiser::takeAlternativeName() {
    const std::string previous = name_;
    if (renamer_) {
        name_ = renamer_(previous);
    } else {
        char* alternative = avahi_alternative_service_name(name_.c_str());
        name_ = alternative;
        avahi_free(alternative);
    }

    log_.notice("nome de serviço " + previous + " já está em uso; usando " + name_);
}

void AvahiServiceAdvertiser::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                           void* userdata) {
    auto* self = static_cast<AvahiServiceAdvertiser*>(userdata);
    AvahiConnection::CallbackScope scope(*self->connection_);
    self->handleGroupState(group, state);
}

void AvahiServiceAdvertiser::handleGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    // The first call comes from inside avahi_entry_group_new, before group_ is set.
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            log_.info("serviço publicado: " + name_);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone on the network claimed the name while we probed or announced.
            takeAlternativeName();
            avahi_entry_group_reset(group);
            registerService();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            // The error is read through the group's client, so this must come before the group is
            // freed.
            log_.error("falha ao publicar o serviço " + name_ + ": " +
                       avahiErrorText(avahi_client_errno(avahi_entry_group_get_client(group))));
            // Left until the next publish() or until the daemon comes back.
            freeGroup();
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

void AvahiServiceAdvertiser::freeGroup() {
    if (group_)
        avahi_entry_group_free(group_);
    group_ = nullptr;
}

}  // namespace quorveline

/*
 * Ties each window id to the static function that builds that window's content, and returns the
 * finished table by value. Functions are registered, not widgets, so no view is built here;
 * TransfersView::scene, for one, creates a new widget on each call and returns null when the
 * context has no model.
 */
#include "QuorvelineApp/mirror/mirror_window.h"
#include "QuorvelineApp/monitor/screen_consent_view.h"
#include "QuorvelineApp/monitor/screen_offer_view.h"
#include "QuorvelineApp/monitor/screen_setup_view.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/organizar/organizar_aparelhos_view.h"
#include "QuorvelineApp/views/outgoing_pairing_view.h"
#include "QuorvelineApp/views/pairing_confirmation_view.h"
#include "QuorvelineApp/views/pairing_view.h"
#include "QuorvelineApp/views/quick_share_confirmation_view.h"
#include "QuorvelineApp/views/settings/settings_view.h"
#include "QuorvelineApp/views/transfer_confirmation_view.h"
#include "QuorvelineApp/views/transfers_view.h"

namespace quorveline::app {

// One line per window with content; a view without the full model shows nothing.
WindowContent WindowContent::standard() {
    WindowContent content;
    // The ids are plain strings that the compiler checks against nothing, so renaming one here
    // also means changing it wherever the same window is asked for by id. A new window needs its
    // header above and one more line here.
    content.add("confirm-pairing", PairingConfirmationView::scene);
    content.add("outgoing-pairing", OutgoingPairingView::scene);
    content.add("pairing", PairingView::scene);
    content.add("confirm-transfer", TransferConfirmationView::scene);
    content.add("confirm-quickshare", QuickShareConfirmationView::scene);
    content.add("transfers", TransfersView::scene);
    content.add("organizar-aparelhos", OrganizarAparelhosView::scene);
    content.add("screen-consent", ScreenConsentView::scene);
    content.add("screen-offer", ScreenOfferView::scene);
    content.add("screen-setup", ScreenSetupView::scene);
    content.add("settings", SettingsView::scene);
    content.add("mirror", MirrorWindow::scene);
    return content;
}

}  // namespace quorveline::app

/* Asks the Wayland compositor named by WAYLAND_DISPLAY for an activation token
 * (xdg-activation-v1), as a launcher or a panel does before it starts a program
 * that should come to the front, and prints the token on standard output.
 *
 *   corvane_e2e_activation_token [APP_ID]
 *
 * The token is made without a seat and an input serial: the headless test
 * compositor has no input devices to take a serial from. It stays valid once
 * this program has ended, until it is used or expires (wlroots: 30 s).
 * Exit code 0 with the token; 1 when there is no compositor or it offers no
 * xdg_activation_v1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

struct session {
    struct xdg_activation_v1* activation;
    char* token;
};

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) {
    struct session* session = data;
    (void)version;
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        session->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

static void token_done(void* data, struct xdg_activation_token_v1* token, const char* text) {
    struct session* session = data;
    (void)token;
    session->token = strdup(text);
}

static const struct xdg_activation_token_v1_listener token_listener = {token_done};

int main(int argc, char** argv) {
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "no Wayland compositor at WAYLAND_DISPLAY\n");
        return 1;
    }
    struct session session = {NULL, NULL};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &session);
    wl_display_roundtrip(display);
    if (session.activation == NULL) {
        fprintf(stderr, "the compositor offers no xdg_activation_v1\n");
        wl_display_disconnect(display);
        return 1;
    }
    struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(session.activation);
    xdg_activation_token_v1_add_listener(token, &token_listener, &session);
    if (argc > 1) xdg_activation_token_v1_set_app_id(token, argv[1]);
    xdg_activation_token_v1_commit(token);
    while (session.token == NULL) {
        if (wl_display_dispatch(display) < 0) {
            fprintf(stderr, "the compositor ended the connection before it gave a token\n");
            wl_display_disconnect(display);
            return 1;
        }
    }
    printf("%s\n", session.token);
    free(session.token);
    xdg_activation_token_v1_destroy(token);
    xdg_activation_v1_destroy(session.activation);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

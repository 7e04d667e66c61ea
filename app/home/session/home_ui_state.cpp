/*
 * Creates the composer, then binds the reference to it; member order matters.
 */
#include "home/session/home_ui_state.h"

#include "home/session/home_composer.h"

HomeUiState::HomeUiState() : composerShare(std::make_shared<HomeComposer>()), composer(*composerShare) {}

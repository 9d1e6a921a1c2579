// Launcher page: sign in through the browser, then open the vault.
import { call, cvF, cvT } from './bridge.js';

(function () {
  'use strict';

  var SIGN_IN = cvT('launcher.signin', 'Sign in with Corvane');
  var signin = document.getElementById('signin');
  var status = document.getElementById('status');
  var verline = document.getElementById('verline');
  var openButton = null;
  var pending = false;
  var cancelRequested = false;

  function show(text, isError) {
    status.textContent = text;
    status.className = isError ? 'status error' : 'status';
  }

  // Shell texts that are sentences are shown as they are; short internal texts get context.
  function failure(prefix, err) {
    var text = err.message || String(err);
    return /\.$/.test(text) ? text : prefix + text;
  }

  function setIdle() {
    pending = false;
    signin.disabled = false;
    signin.textContent = SIGN_IN;
    if (openButton) openButton.disabled = false;
  }

  function openVault() {
    signin.disabled = true;
    if (openButton) openButton.disabled = true;
    show(cvT('launcher.opening', 'Opening your vault…'));
    return call('open_vault').then(
      function () {
        // The shell closes this window; if it cannot open the vault it restores the button itself.
        pending = false;
      },
      function (err) {
        setIdle();
        show(failure(cvT('launcher.err.open', 'Could not open the vault: '), err), true);
      }
    );
  }

  function signIn() {
    pending = true;
    cancelRequested = false;
    signin.textContent = cvT('launcher.cancel', 'Cancel sign-in');
    if (openButton) openButton.disabled = true;
    show(cvT('launcher.browser', 'Continue in your browser…'));
    call('login').then(openVault, function (err) {
      setIdle();
      if (cancelRequested) show(cvT('launcher.cancelled', 'Sign-in cancelled.'));
      else show(failure(cvT('launcher.err.signin', 'Sign-in failed: '), err), true);
    });
  }

  function cancel() {
    cancelRequested = true;
    signin.disabled = true;
    show(cvT('launcher.cancelling', 'Cancelling…'));
    call('cancel_login').catch(function () {});
  }

  signin.addEventListener('click', function () {
    if (pending) cancel();
    else signIn();
  });

  verline.addEventListener('click', function () {
    call('open_about').catch(function (err) {
      show(failure(cvT('launcher.err.about', 'Could not open About: '), err), true);
    });
  });

  call('app_version').then(function (version) {
    verline.textContent = cvF('launcher.version', 'Version {version}', { version: version });
  }, function () {});

  call('has_session').then(function (stored) {
    if (!stored || openButton) return;
    openButton = document.createElement('button');
    openButton.id = 'open';
    openButton.type = 'button';
    openButton.className = 'ghost';
    openButton.textContent = cvT('launcher.open', 'Open Vault');
    openButton.disabled = pending;
    openButton.addEventListener('click', openVault);
    signin.insertAdjacentElement('afterend', openButton);
  }, function () {});
})();

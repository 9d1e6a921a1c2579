// Outdated page: why this version is stopped, and the one-step update.
(function () {
  'use strict';

  // Commands go to the shell's script message handler; a failure arrives as an Error or a text.
  function call(cmd) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.corvane) return Promise.reject(new Error('the desktop bridge is missing'));
    return Promise.resolve(handlers.corvane.postMessage({ cmd: cmd, args: {} })).catch(function (e) {
      throw new Error(e && e.message ? e.message : String(e));
    });
  }

  var update = document.getElementById('update');
  var status = document.getElementById('status');

  call('version_status').then(function (gate) {
    document.getElementById('cur').textContent = gate.current;
    if (gate.minimum) document.getElementById('min').textContent = gate.minimum;
    document.getElementById('why').textContent = gate.reason || '';
  }, function () {});

  update.addEventListener('click', function () {
    update.disabled = true;
    status.className = 'status';
    status.textContent = 'Downloading and installing the update…';
    // On success the program restarts, so only a failure comes back.
    call('install_update').catch(function (err) {
      status.className = 'status error';
      status.textContent = /\.$/.test(err.message) ? err.message : 'Update failed: ' + err.message;
      update.disabled = false;
    });
  });
})();

-- One request shape for wrk, taken from the environment: METHOD, URL_PATH, TOKEN, BODY.
wrk.method = os.getenv("METHOD")
wrk.path = os.getenv("URL_PATH")
wrk.body = os.getenv("BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Vault-Request"] = "1"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN")

function done(summary, latency, requests)
  io.write(string.format("non-200 replies: %d\n", summary.errors.status))
end

#!/usr/bin/env bash
# Registers the voxlet:// scheme for this user (filled in with the host).
exit 0
